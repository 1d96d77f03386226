// Faults from outside the program: a disk that fills or turns read-only while the dark
// files are written, frame files that vanish, shrink or stop reading in the middle of a
// run, output directories that cannot take a file, and frame files whose header asks for
// far more memory than the file holds. What must hold every time: a clear failure, no
// crash or hang, no master built from pixels that were not read, and nothing the user had
// (frames, dark files of an earlier run) damaged or replaced by half a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "CalibTestSupport.h"
#include "UTPlaca.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::SmallDisk;
using test::WriteFrame;

// Every file of a directory, name to bytes (a stray temporary file shows up here too).
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  return files;
}

std::map<std::string, std::string> DarkFiles(const fs::path& dir) {
  auto files = Contents(dir);
  std::erase_if(files, [](const auto& f) { return f.first.rfind("dk", 0) != 0; });
  return files;
}

// Ends an injected fault however the test leaves its scope.
struct FaultGuard {
  ~FaultGuard() { fault::Clear(); }
};

class FaultsTest : public test::CalibTest {
 protected:
  // Runs Proceso and gives the failure it raised ("" when it finished).
  std::string RunFailing(const CalibrationInputs& in) {
    try {
      calib_.Proceso(in, sink_, [] {});
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  }
  // A second run of the same set gives other dark files: the bias frames change.
  void ChangeBias(const CalibrationInputs& in) {
    for (const auto& path : in.bias)
      WriteFrame(path, 4, 3, std::vector<uint16_t>(12, 900), "0.0", "-10.0");
  }
};

TEST_F(FaultsTest, DiskFullWhileWritingDarksKeepsTheEarlierFiles) {
  CalibrationInputs in = GoodInputs();
  ASSERT_EQ(RunFailing(in), "");
  const auto earlier = DarkFiles(dir_.path());
  const size_t file_size = earlier.at("dk_005.fit").size();

  // Two files go through; the third runs out of room within its data.
  ChangeBias(in);
  FaultGuard guard;
  fault::FailWritesAfter(2 * file_size + 3000, ENOSPC);
  EXPECT_EQ(RunFailing(in), "Disk full");
  EXPECT_EQ(sink_.texts.back(), "GRABANDO: dk_010.fit");

  const auto now = DarkFiles(dir_.path());
  ASSERT_EQ(now.size(), earlier.size()) << "a damaged or temporary file stands beside them";
  for (const auto& [name, bytes] : now) {
    SCOPED_TRACE(name);
    if (name == "dk_005.fit" || name == "dk_007.fit") {
      EXPECT_NE(bytes, earlier.at(name)) << "written by the second run";
    } else {
      EXPECT_EQ(bytes, earlier.at(name)) << "the earlier run's file is intact";
    }
  }
}

TEST_F(FaultsTest, RealDiskThatFillsOrTurnsReadOnly) {
  struct Case {
    const char* what;
    std::function<bool(SmallDisk&)> damage;
    const char* message;
  } cases[] = {
      {"full", [](SmallDisk& d) { return d.Fill(), true; }, "Disk full"},
      {"read-only", [](SmallDisk& d) { return d.MakeReadOnly(); }, "File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(dir_.File(std::string("disk-") + c.what), "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs Linux and root)";
    calib_.State.ProgramDir = dir_.File(std::string("disk-") + c.what) + "/";
    CalibrationInputs in = GoodInputs();
    in.times = {"5", "60"};
    ASSERT_EQ(RunFailing(in), "");
    const auto earlier = DarkFiles(calib_.State.ProgramDir);
    ASSERT_EQ(earlier.size(), 2u);

    ASSERT_TRUE(c.damage(disk));
    ChangeBias(in);
    EXPECT_EQ(RunFailing(in), c.message);
    EXPECT_EQ(DarkFiles(calib_.State.ProgramDir), earlier);
    auto names = Contents(calib_.State.ProgramDir);
    names.erase("filler");
    EXPECT_EQ(names.size(), 2u) << "no temporary file is left behind";
  }
}

TEST_F(FaultsTest, OutputDirectoryThatCannotTakeAFile) {
  test::WriteBytes(dir_.File("plain"), "a file, not a directory");
  struct Case {
    const char* what;
    std::string program_dir;
    const char* message;
  } cases[] = {
      {"missing", dir_.File("missing") + "/", "Invalid filename"},
      {"a regular file", dir_.File("plain") + "/", "Invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationInputs in = GoodInputs();
    const auto before = Contents(dir_.path());
    calib_.State.ProgramDir = c.program_dir;
    EXPECT_EQ(RunFailing(in), c.message);
    EXPECT_EQ(sink_.texts.back(), "GRABANDO: dk_005.fit");
    EXPECT_EQ(Contents(dir_.path()), before) << "nothing written, nothing changed";
    EXPECT_FALSE(fs::exists(dir_.File("missing")));
  }
}

TEST_F(FaultsTest, FrameThatChangesDuringARunIsNeverStackedOrUsed) {
  // Each damage is done when the run reaches a status text, after the verification has
  // accepted every frame; the failure names the damaged file.
  struct Case {
    const char* what;
    std::function<std::string(const CalibrationInputs&)> trigger;
    std::function<std::string(const CalibrationInputs&)> damage;  // gives the damaged file
    const char* message;
    bool bias_built;
    bool thermal_built;
  } cases[] = {
      {"a bias frame vanishes", [](const auto& in) { return "LEYENDO BIAS: " + in.bias[0]; },
       [](const auto& in) { return fs::remove(in.bias[3]), in.bias[3]; },
       "No se encuentra el fichero %", false, false},
      {"a dark frame is cut short", [](const auto&) { return std::string("CALCULANDO BIAS: 0-3"); },
       [](const auto& in) { return test::TruncateTo(in.darks[4], 2880 + 10), in.darks[4]; },
       "No se puede leer el fichero %: Datos FITS incompletos: el fichero termina antes del "
       "último píxel",
       true, false},
      {"a dark frame loses its END card",
       [](const auto& in) { return "LEYENDO DARK: " + in.darks[0]; },
       [](const auto& in) { return test::TruncateTo(in.darks[9], 160), in.darks[9]; },
       "No se puede leer el fichero %: Cabecera FITS incompleta: el fichero termina antes de "
       "la tarjeta END",
       true, false},
      {"a dark frame is replaced by its compressed copy",
       [](const auto& in) { return "LEYENDO DARK: " + in.darks[0]; },
       [](const auto& in) {
         return test::WriteBytes(in.darks[7], test::CompressedFrameBytes(true)), in.darks[7];
       },
       "No se puede leer el fichero %: fotograma comprimido con fpack: descomprímelo con funpack",
       true, false},
      {"a dark frame shrinks to another size",
       [](const auto& in) { return "LEYENDO DARK: " + in.darks[0]; },
       [](const auto& in) {
         return WriteFrame(in.darks[6], 3, 3, std::vector<uint16_t>(9, 1), "60", "-10.0"),
                in.darks[6];
       },
       "Dimensiones incorrectas en %: 3 x 3 en lugar de 4 x 3", true, false},
      {"the template dark is cut short before the darks are written",
       [](const auto&) { return std::string("CALCULANDO TÉRMICO: 3-3"); },
       [](const auto& in) { return test::TruncateTo(in.darks[0], 2880), in.darks[0]; },
       "No se puede leer el fichero %: Datos FITS incompletos: el fichero termina antes del "
       "último píxel",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationInputs in = GoodInputs();
    calib_.State.BiasMaster.Reset(0, 0);
    calib_.State.ThermalMaster.Reset(0, 0);
    std::string damaged;
    const std::string trigger = c.trigger(in);
    sink_.on_status = [&](const std::string& text) {
      if (text == trigger && damaged.empty()) damaged = c.damage(in);
    };
    const std::string failure = RunFailing(in);
    sink_.on_status = nullptr;
    ASSERT_FALSE(damaged.empty()) << "the run never reached " << trigger;
    std::string expected = c.message;
    for (size_t at; (at = expected.find('%')) != std::string::npos;)
      expected.replace(at, 1, damaged);
    EXPECT_EQ(failure, expected);
    EXPECT_NE(sink_.texts.back(), kFinishedText);
    EXPECT_EQ(calib_.State.BiasMaster.Empty(), !c.bias_built);
    EXPECT_EQ(calib_.State.ThermalMaster.Empty(), !c.thermal_built)
        << "no master from stale pixels";
    EXPECT_TRUE(DarkFiles(dir_.path()).empty()) << "no dark file written";
  }
}

TEST_F(FaultsTest, FrameThatStopsReadingDuringARun) {
  // A disk error in a frame's header or data, and a file cut short between the reader's
  // size check and its last read, all after the verification has read every frame: the
  // platform's failure, with the status line naming the file. The stacking may read a
  // frame ahead on another thread, so the fault is armed for that one file, before the
  // stacking starts.
  struct Case {
    const char* what;
    uint64_t after;
    int err;
    const char* message;
  } cases[] = {
      {"read error in the header", 100, EIO, "I/O error 31"},
      {"read error in the data", 2 * 2880 + 4000, EIO, "I/O error 31"},
      {"file ends within the data", 2 * 2880 + 4000, 0, "Read beyond end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationInputs in = GoodInputs(64, 64);  // 8192 data bytes a frame
    calib_.State.BiasMaster.Reset(0, 0);
    FaultGuard guard;
    const std::string last_check = "VERIFICANDO: " + in.darks.back();
    sink_.on_status = [&](const std::string& text) {
      if (text == last_check) fault::FailReadsAfter(c.after, c.err, in.bias[2]);
    };
    EXPECT_EQ(RunFailing(in), c.message);
    sink_.on_status = nullptr;
    EXPECT_EQ(sink_.texts.back(), "LEYENDO BIAS: " + in.bias[2]);
    EXPECT_TRUE(calib_.State.BiasMaster.Empty());
    EXPECT_TRUE(DarkFiles(dir_.path()).empty());
  }
}

TEST(FaultsFrame, ReadFailureLeavesNoPixelsBehind) {
  test::ScratchDir dir;
  const std::string path = dir.File("f.fit");
  WriteFrame(path, 400, 400, std::vector<uint16_t>(400 * 400, 7), "0", "-10");
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(path));
  FaultGuard guard;
  fault::FailReadsAfter(100000, 0);  // well into the data
  EXPECT_THROW(frame.LoadFits(path), EInOutError);
  fault::Clear();
  // Half a frame is never handed on as the frame, nor the previous frame's pixels under
  // this file's cards.
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(frame.GetPixel(0, 0), 0);
  EXPECT_EQ(frame.LastError, "UTPlaca BETA");
}

// Peak memory of this process, from /proc/self/status, in kB: VmHWM (resident) and VmPeak
// (address space). The resident peak is reset by writing 5 to /proc/self/clear_refs.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

bool ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

TEST(FaultsFrame, HeadersThatWouldTakeGigabytesAreRefusedCheaply) {
  test::ScratchDir dir;
  const std::string blank_card(80, ' ');
  struct Case {
    const char* what;
    std::function<void(std::ofstream&)> write;
    const char* message;
  } cases[] = {
      {"64 MB of cards and no END",
       [&](std::ofstream& out) {
         std::string block;
         for (size_t i = 0; i < kCardsPerBlock; ++i) block += blank_card;
         for (int i = 0; i < 64 * 1024 * 1024 / 2880; ++i) out << block;
       },
       "Cabecera FITS incompleta: el fichero termina antes de la tarjeta END"},
      {"65535 x 65535 with three pixels",
       [](std::ofstream& out) {
         out << test::FitsBytes(test::FrameCards(65535, 65535), {1, 2, 3});
       },
       "Datos FITS incompletos: el fichero termina antes del último píxel"},
      {"65535 x 65535 with a header only",
       [](std::ofstream& out) { out << test::FitsBytes(test::FrameCards(65535, 65535), {}); },
       "Datos FITS incompletos: el fichero termina antes del último píxel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("big.fit");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      c.write(out);
    }
    TPlaca frame(nullptr);
    const bool measured = ResetResidentPeak();
    const long address_before = StatusKb("VmPeak");
    const long resident_before = StatusKb("VmRSS");
    EXPECT_FALSE(frame.LoadFits(path));
    EXPECT_EQ(frame.LastError, c.message);
    EXPECT_EQ(frame.Width(), 0);
    if (!measured || address_before < 0) continue;  // no /proc: the outcome is all we check
    // Generous bounds: the frame would need 8 GiB; a header of 64 MB as cards, hundreds of MB.
    EXPECT_LT(StatusKb("VmPeak") - address_before, 1024 * 1024) << "address space grew";
    EXPECT_LT(StatusKb("VmHWM") - resident_before, 32 * 1024) << "resident memory grew";
  }
}

TEST(FaultsFrame, ThousandsOfCardsStillLoad) {
  test::ScratchDir dir;
  std::vector<std::string> extra;
  for (int i = 0; i < 5000; ++i) extra.push_back(test::RawCard("C" + std::to_string(i), "1"));
  const std::string path = dir.File("many.fit");
  test::WriteBytes(path, test::FitsBytes(test::FrameCards(3, 2, "32768", extra),
                                         test::StoredFromPhysical({1, 2, 3, 4, 5, 6})));
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(path));
  EXPECT_EQ(frame.Header.size(), 6u + 5000u);
  EXPECT_EQ(frame.GetKey("C4999"), "1");
  EXPECT_EQ(frame.GetPixel(2, 1), 6);
}

}  // namespace
}  // namespace calibrella
