// A frame changed on disk while "Proceso" runs: the stages stack exactly the files the
// verification accepted, or stop naming the one that changed, before any dark is written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "CalibTestSupport.h"
#include "UTPlaca.h"
#include "calib/Stacking.h"
#include "calib/VerifiedFrames.h"
#include "platform/Errors.h"
#include "platform/FileId.h"

namespace calibrella {
namespace {

namespace fs = std::filesystem;
using test::WriteFrame;

// kRewrittenTimeKept: rewritten in place, then its data's time set back to what it was
// (as `touch -r` does); only the status change time tells.
enum class Swap { kRenamedOver, kRewrittenInPlace, kRewrittenTimeKept };

class FrameChangesTest : public test::CalibTest {
 protected:
  // The night's frames were taken earlier: an hour back, so that any write now gives a file
  // a new time whatever the file system's time resolution.
  CalibrationInputs Night() {
    CalibrationInputs in = GoodInputs();
    for (const auto* list : {&in.bias, &in.darks}) {
      for (const std::string& path : *list)
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    }
    return in;
  }

  // Puts another frame of width x height (every pixel `value`) under path.
  void Replace(const std::string& path, Swap swap, int width, int height, uint16_t value,
               const std::string& exptime) {
    const std::vector<uint16_t> pixels(size_t(width) * height, value);
    if (swap == Swap::kRewrittenInPlace) {
      WriteFrame(path, width, height, pixels, exptime, "-10.0");
    } else if (swap == Swap::kRewrittenTimeKept) {
      const auto time = fs::last_write_time(path);
      WriteFrame(path, width, height, pixels, exptime, "-10.0");
      fs::last_write_time(path, time);
    } else {
      WriteFrame(path + ".new", width, height, pixels, exptime, "-10.0");
      fs::rename(path + ".new", path);
    }
  }

  // Runs Proceso and gives the failure's text ("" when it finished).
  std::string Run(const CalibrationInputs& in) {
    try {
      calib_.Proceso(in, sink_, [] {});
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  }

  bool AnyDarkWritten() {
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("dk_")) return true;
    return false;
  }
};

TEST_F(FrameChangesTest, AFrameChangedAfterItsVerificationStopsTheRunNamingIt) {
  // Frames are 4 x 3, so the stacking's last column texts end in "3-3".
  struct Case {
    const char* what;
    bool bias;     // which list
    size_t index;  // which frame of it
    Swap swap;
    int width;  // of the frame put in its place
    uint16_t value;
    const char* exptime;
    const char* when;         // status text at which the frame is replaced ("" + the last dark's)
    const char* last_status;  // "" for the frame's own reading text
  } cases[] = {
      {"bias replaced by a dark", true, 3, Swap::kRewrittenInPlace, 4, 1060, "0.0", "", ""},
      {"bias replaced by a wider frame", true, 0, Swap::kRenamedOver, 6, 1000, "0.0", "", ""},
      {"dark rewritten in place with its time set back", false, 2, Swap::kRewrittenTimeKept, 4,
       1500, "60", "CALCULANDO BIAS: 3-3", ""},
      {"dark replaced by a bias after the master bias", false, 5, Swap::kRenamedOver, 4, 1000, "60",
       "CALCULANDO BIAS: 3-3", ""},
      {"first dark replaced before the dark series", false, 0, Swap::kRewrittenInPlace, 4, 2000,
       "60", "CALCULANDO TÉRMICO: 3-3", "CALCULANDO TÉRMICO: 3-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.texts.clear();
    CalibrationInputs in = Night();
    const std::string& victim = (c.bias ? in.bias : in.darks)[c.index];
    const std::string when =
        std::string(c.when).empty() ? "VERIFICANDO: " + in.darks.back() : c.when;
    bool replaced = false;
    sink_.on_status = [&](const std::string& text) {
      if (text != when || replaced) return;
      replaced = true;
      Replace(victim, c.swap, c.width, 3, c.value, c.exptime);
    };
    EXPECT_EQ(Run(in), "El fichero " + victim + " ha cambiado desde la verificación");
    EXPECT_TRUE(replaced);
    const std::string last_status = std::string(c.last_status).empty()
                                        ? (c.bias ? "LEYENDO BIAS: " : "LEYENDO DARK: ") + victim
                                        : c.last_status;
    EXPECT_EQ(sink_.texts.back(), last_status);
    EXPECT_FALSE(AnyDarkWritten());
  }
}

TEST_F(FrameChangesTest, AFrameChangedWhileItsBandsAreReadStopsTheRunNamingIt) {
  // Frames of 24 rows read in bands of eight: the first column text comes after the first
  // band. The file then changes in a way that leaves its bytes as they are (its data's
  // time set an hour on), and the stage, which looks at every file again once it has read
  // it whole, stops before the master is made.
  LimitStreaming(SIZE_MAX, 1);
  CalibrationInputs in = GoodInputs(4, 24);
  const std::string victim = in.bias[3];
  bool changed = false;
  sink_.on_status = [&](const std::string& text) {
    if (text != "CALCULANDO BIAS: 0-3" || changed) return;
    changed = true;
    fs::last_write_time(victim, fs::last_write_time(victim) + std::chrono::hours(1));
  };
  EXPECT_EQ(Run(in), "El fichero " + victim + " ha cambiado desde la verificación");
  LimitStreaming(SIZE_MAX);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(calib_.State.BiasMaster.Empty());
  EXPECT_FALSE(AnyDarkWritten());
}

TEST_F(FrameChangesTest, UntouchedFramesAndTheSingleStageCommandsRunAsBefore) {
  CalibrationInputs in = Night();
  EXPECT_EQ(Run(in), "");
  EXPECT_EQ(sink_.texts.back(), kFinishedText);

  // The expert commands have no verification before them: a frame of the right size that
  // changed since the last "Proceso" is stacked as it now is.
  Replace(in.bias[2], Swap::kRewrittenInPlace, 4, 3, 1060, "0.0");
  Replace(in.darks[0], Swap::kRenamedOver, 4, 3, 1060, "60");
  EXPECT_NO_THROW(calib_.MasterBias(in, sink_));
  EXPECT_NO_THROW(calib_.MasterTermico(in, sink_));
  EXPECT_NO_THROW(calib_.HaceDarks(in, sink_));
  // The expert "Verifica" notes nothing for them either.
  calib_.VerificaCommand(in, sink_, [] {});
  Replace(in.bias[2], Swap::kRenamedOver, 4, 3, 1000, "0.0");
  EXPECT_NO_THROW(calib_.MasterBias(in, sink_));
}

TEST(VerifiedFramesTest, TheFileReadCountsNotTheNameAfterwards) {
  // Another file put under the name for the stage's read and the verified one put back
  // before the check: the frame read came from the other file.
  test::ScratchDir dir;
  const std::string name = dir.File("bias.fit");
  const std::vector<uint16_t> pixels(12, 1000);
  WriteFrame(name, 4, 3, pixels, "0.0", "-10.0");
  WriteFrame(dir.File("other.fit"), 4, 3, pixels, "0.0", "-10.0");
  VerifiedFrames verified;
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFitsHeader(name));
  verified.Record(FrameList::kBias, 0, frame);
  ASSERT_TRUE(frame.LoadFits(name));
  EXPECT_NO_THROW(verified.Check(FrameList::kBias, 0, name, frame));

  fs::rename(name, dir.File("kept.fit"));
  fs::rename(dir.File("other.fit"), name);
  ASSERT_TRUE(frame.LoadFits(name));
  fs::rename(name, dir.File("other.fit"));
  fs::rename(dir.File("kept.fit"), name);
  EXPECT_THROW(verified.Check(FrameList::kBias, 0, name, frame), Exception);
}

TEST(FileIdTest, TellsAnotherFileAndAWriteApart) {
  test::ScratchDir dir;
  const std::string a = dir.File("a.fit");
  const std::string b = dir.File("b.fit");
  test::WriteBytes(a, "0123456789");
  test::WriteBytes(b, "0123456789");
  const auto earlier = fs::last_write_time(a) - std::chrono::hours(1);
  fs::last_write_time(a, earlier);
  fs::last_write_time(b, earlier);
  FileId first, again, other;
  ASSERT_TRUE(GetFileId(a, first));
  ASSERT_TRUE(GetFileId(a, again));
  ASSERT_TRUE(GetFileId(b, other));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);  // same size and time, another file
  EXPECT_EQ(first.size, 10u);

  test::WriteBytes(a, "9876543210");  // same file, same size, written now
  ASSERT_TRUE(GetFileId(a, again));
  EXPECT_EQ(again.index, first.index);
  EXPECT_NE(again, first);

  FileId none;
  EXPECT_FALSE(GetFileId(dir.File("missing.fit"), none));
}

}  // namespace
}  // namespace calibrella
