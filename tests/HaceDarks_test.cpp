#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "CalibTestSupport.h"
#include "UTPlaca.h"
#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

using test::WriteFrame;

class HaceDarksTest : public test::CalibTest {
 protected:
  // Masters of w x h set directly, with the template dark written beside them.
  CalibrationInputs Setup(int w, int h, std::vector<double> bias, std::vector<double> thermal,
                          double exposure) {
    calib_.State.LastX = w - 1;
    calib_.State.LastY = h - 1;
    calib_.State.DarkExposure = exposure;
    auto fill = [&](MasterGrid& g, const std::vector<double>& v) {
      g.Reset(w, h);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) g.Column(x)[y] = v[size_t(y) * w + x];
    };
    fill(calib_.State.BiasMaster, bias);
    fill(calib_.State.ThermalMaster, thermal);
    CalibrationInputs in;
    in.darks = {dir_.File("template.fit")};
    WriteFrame(in.darks[0], w, h, std::vector<uint16_t>(size_t(w) * h, 1), "60", "-10",
               {test::RawCard("OBJECT", "'dark'")});
    in.base_name = "dk";
    return in;
  }
  std::unique_ptr<TPlaca> Load(const std::string& name) {
    auto frame = std::make_unique<TPlaca>(nullptr);
    EXPECT_TRUE(frame->LoadFits(dir_.File(name)));
    return frame;
  }
  std::vector<uint16_t> Pixels(const std::string& name) {
    auto frame = Load(name);
    std::vector<uint16_t> v;
    for (int y = 0; y < frame->Height(); ++y)
      for (int x = 0; x < frame->Width(); ++x) v.push_back(frame->GetPixel(x, y));
    return v;
  }
};

TEST_F(HaceDarksTest, PixelsAreRoundedHalfToEvenAndHeldInRange) {
  // Per pixel: bias, thermal. Exposure 60 s.
  CalibrationInputs in =
      Setup(6, 1, {1000.5, 1001.5, 100, 100, 65000, 0.25}, {0, 0, -5, 1.0 / 3.0, 1000, 0}, 60);
  in.times = {"0", "60", "600"};
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(Pixels("dk_000.fit"), (std::vector<uint16_t>{1000, 1002, 100, 100, 65000, 0}));
  EXPECT_EQ(Pixels("dk_060.fit"), (std::vector<uint16_t>{1000, 1002, 95, 100, 65535, 0}));
  // 600 s: thermal x 10; 100 - 50 = 50; 100 + 3.33 = 103; the bright pixel saturates.
  EXPECT_EQ(Pixels("dk_600.fit"), (std::vector<uint16_t>{1000, 1002, 50, 103, 65535, 0}));
  EXPECT_EQ(sink_.texts, (std::vector<std::string>{"GRABANDO: dk_000.fit", "GRABANDO: dk_060.fit",
                                                   "GRABANDO: dk_600.fit"}));
}

TEST_F(HaceDarksTest, NegativeSumsBecomeZero) {
  CalibrationInputs in = Setup(2, 1, {100, 10}, {-1, 1}, 10);
  in.times = {"2000", "-20"};
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(Pixels("dk_2000.fit"), (std::vector<uint16_t>{0, 210}));
  EXPECT_EQ(Pixels("dk-_020.fit"), (std::vector<uint16_t>{102, 8}));
}

TEST_F(HaceDarksTest, ExtendedPrecisionDecidesTheHalfway) {
  // 0.1 * 5 in doubles is 0.5 exactly and 2.5 rounds to 2; in extended precision the
  // product is a hair above 0.5 and the pixel rounds to 3.
  CalibrationInputs in = Setup(1, 1, {2.0}, {0.1}, 1);
  in.times = {"5"};
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(Pixels("dk_005.fit"), (std::vector<uint16_t>{3}));
}

struct DarkSize {
  int w, h;
  uint64_t band_bytes;  // 0: the program's own bands; 1: bands of eight rows
  size_t workers;       // 0: the machine's
};

class HaceDarksSizes : public HaceDarksTest, public testing::WithParamInterface<DarkSize> {
 protected:
  void TearDown() override {
    LimitDarkBands(0);
    SetWorkers(0);
  }
};

// A small frame in one band; a larger one in bands of eight rows, the last one short, shared
// out among one and three workers, and in the program's own bands.
INSTANTIATE_TEST_SUITE_P(Frames, HaceDarksSizes,
                         testing::Values(DarkSize{37, 29, 0, 0}, DarkSize{641, 419, 1, 1},
                                         DarkSize{641, 419, 1, 3}, DarkSize{641, 419, 0, 0}));

TEST_P(HaceDarksSizes, EveryPixelAsExtendedPrecisionGivesIt) {
  // Masters as stacking makes them (means of k / 8, so many halves) and arbitrary
  // doubles, over times that land on halves, near halves and far from them.
  std::mt19937_64 rng(7);
  const int w = GetParam().w, h = GetParam().h;
  LimitDarkBands(GetParam().band_bytes);
  SetWorkers(GetParam().workers);
  std::vector<double> bias(w * h), thermal(w * h);
  for (int i = 0; i < w * h; ++i) {
    switch (i % 4) {
      case 0:
        bias[i] = double(rng() % 65536 * 8 + rng() % 8) / 8;
        thermal[i] = double(rng() % 4000) / 8 - 100;
        break;
      case 1:
        bias[i] = double(rng() % 2000) + 0.5;
        thermal[i] = 0.1 * double(rng() % 100);
        break;
      case 2:
        bias[i] = std::ldexp(double(rng() >> 11), -53) * 60000;
        thermal[i] = std::ldexp(double(rng() >> 11), -53) * 50 - 10;
        break;
      default:
        bias[i] = 65535;
        thermal[i] = double(int64_t(rng() % 20000)) - 10000;
        break;
    }
  }
  const double exposure = 60;
  CalibrationInputs in = Setup(w, h, bias, thermal, exposure);
  in.times = {"0", "1", "5", "30", "60", "90", "7", "300", "1200", "-5"};
  calib_.HaceDarks(in, sink_);
  for (const std::string& t : in.times) {
    SCOPED_TRACE(t);
    const double r = std::stod(t) / exposure;
    std::vector<uint16_t> expected;
    for (int i = 0; i < w * h; ++i) {
      // The pixel rule from integers (proved against x87 extended precision elsewhere).
      expected.push_back(ExtendedDarkPixel(thermal[i], r, bias[i]));
    }
    const int32_t seconds = std::stoi(t);
    std::string name = std::string("dk") + (seconds < 0 ? "-_" : "_") +
                       (std::abs(seconds) < 10    ? "00"
                        : std::abs(seconds) < 100 ? "0"
                                                  : "") +
                       std::to_string(std::abs(seconds)) + ".fit";
    ASSERT_EQ(Pixels(name), expected) << name;
  }
}

TEST_F(HaceDarksTest, AThermalMasterKeepsItsOwnBiasWhenTheBiasIsStackedAgain) {
  // Darks of 1060 over a bias of 1000: 60 ADU in 60 s. A bias of 900 stacked afterwards is
  // the level of the darks, and the thermal master keeps its 60.
  CalibrationInputs in = GoodInputs(3, 2);
  in.times = {"30"};
  calib_.State.LastX = 2;
  calib_.State.LastY = 1;
  calib_.State.DarkExposure = 60;
  calib_.MasterBias(in, sink_);
  calib_.MasterTermico(in, sink_);
  in.bias = Frames("low", 5, 3, 2, 900, "0.0", "-10.0");
  calib_.MasterBias(in, sink_);
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(Pixels("dk_030.fit"), std::vector<uint16_t>(6, 930));
}

TEST_F(HaceDarksTest, HeaderOfTheFirstDarkWithTheNewTime) {
  CalibrationInputs in = Setup(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0}, 60);
  in.times = {"5", "1200"};
  calib_.HaceDarks(in, sink_);
  auto frame = Load("dk_1200.fit");
  EXPECT_EQ(frame->GetKey("EXPTIME"), "1200.00");
  EXPECT_EQ(frame->GetKey("EXPOSURE"), "1200.00");
  EXPECT_EQ(frame->GetKey("OBJECT"), "dark");
  std::string bytes = test::ReadBytes(dir_.File("dk_005.fit"));
  EXPECT_NE(bytes.find(MakeCard("EXPTIME", "5.00", "Actualizado por Calibrella")),
            std::string::npos);
  EXPECT_NE(bytes.find(MakeCard("BZERO", "32768.0000", "")), std::string::npos);
  // EXPTIME was there already and is replaced in place; EXPOSURE is added at the end.
  EXPECT_LT(bytes.find("EXPTIME "), bytes.find("EXPOSURE"));
}

TEST_F(HaceDarksTest, ALongListWithRepeatsGivesEveryFileInTurn) {
  // More lines than are written ahead at once, names met again among them.
  const std::vector<double> bias = {10, 20, 30, 40, 50, 60}, thermal = {1, 2, 3, 4, 5, 6};
  CalibrationInputs in = Setup(3, 2, bias, thermal, 60);
  in.times.clear();
  for (int t = 0; t < 70; ++t) in.times.push_back(std::to_string(t < 40 ? t : 100 + t % 5));
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(sink_.texts.size(), in.times.size());
  for (int t : {0, 31, 32, 33, 39, 100, 101, 104}) {
    SCOPED_TRACE(t);
    std::vector<uint16_t> expected;
    for (size_t i = 0; i < bias.size(); ++i)
      expected.push_back(ExtendedDarkPixel(thermal[i], ExtendedDivide(t, 60), bias[i]));
    const std::string digits = std::to_string(t);
    EXPECT_EQ(
        Pixels("dk_" + std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits + ".fit"),
        expected);
  }
}

TEST_F(HaceDarksTest, EmptyBaseNameAndRepeatedTimes) {
  CalibrationInputs in = Setup(1, 1, {7}, {0}, 60);
  in.base_name = "";
  in.times = {"5", "5"};
  calib_.HaceDarks(in, sink_);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("_005.fit")));
  EXPECT_EQ(sink_.texts.size(), 2u);
}

// The series writes later lines' files ahead while earlier ones are put in place; seen
// from the status line and a listener, it still does one time after the other, and a
// listener's header cards carry from each file to the next.
TEST_F(HaceDarksTest, ListenerSeesEachTimeInTurnAndItsCardsCarry) {
  struct Listener : RunObserver {
    std::vector<std::string>* log;
    explicit Listener(std::vector<std::string>* l) : log(l) {}
    void BeforeDarkSaved(TPlaca& frame, int32_t t, double) override {
      log->push_back("before " + std::to_string(t));
      frame.SetKey("SEEN" + std::to_string(t), "T", "");
    }
    void DarkSaved(const std::string& path, int32_t t, double, uint64_t, uint64_t) override {
      EXPECT_TRUE(std::filesystem::exists(path));
      log->push_back("saved " + std::to_string(t));
    }
  } listener(&sink_.texts);
  CalibrationInputs in = Setup(3, 2, {10, 20, 30, 40, 50, 60}, {1, 2, 3, 4, 5, 6}, 60);
  in.times = {"60", "120", "60", "0"};
  calib_.Observer = &listener;
  calib_.HaceDarks(in, sink_);
  calib_.Observer = nullptr;
  EXPECT_EQ(sink_.texts,
            (std::vector<std::string>{"GRABANDO: dk_060.fit", "before 60", "saved 60",
                                      "GRABANDO: dk_120.fit", "before 120", "saved 120",
                                      "GRABANDO: dk_060.fit", "before 60", "saved 60",
                                      "GRABANDO: dk_000.fit", "before 0", "saved 0"}));
  EXPECT_EQ(Pixels("dk_060.fit"), (std::vector<uint16_t>{11, 22, 33, 44, 55, 66}));
  EXPECT_EQ(Pixels("dk_120.fit"), (std::vector<uint16_t>{12, 24, 36, 48, 60, 72}));
  EXPECT_EQ(Pixels("dk_000.fit"), (std::vector<uint16_t>{10, 20, 30, 40, 50, 60}));
  auto last = Load("dk_000.fit");
  for (const char* key : {"SEEN60", "SEEN120", "SEEN0"}) EXPECT_EQ(last->GetKey(key), "T") << key;
  EXPECT_EQ(Load("dk_120.fit")->GetKey("SEEN0"), "");
}

TEST_F(HaceDarksTest, AHeaderThatGrowsABlockStillLeadsItsPixels) {
  // Each file's pixels are written ahead under the header size of the file before it; a
  // listener that adds forty cards to the second file's header makes it a block longer,
  // and the pixels written ahead for it are written again after the longer header.
  struct Listener : RunObserver {
    void BeforeDarkSaved(TPlaca& frame, int32_t t, double) override {
      if (t != 120) return;
      for (int k = 0; k < 40; ++k) frame.SetKey("NOTE" + std::to_string(k), "T", "");
    }
  } listener;
  CalibrationInputs in = Setup(3, 2, {10, 20, 30, 40, 50, 60}, {1, 2, 3, 4, 5, 6}, 60);
  in.times = {"60", "120", "180"};
  calib_.Observer = &listener;
  calib_.HaceDarks(in, sink_);
  calib_.Observer = nullptr;
  EXPECT_EQ(Pixels("dk_060.fit"), (std::vector<uint16_t>{11, 22, 33, 44, 55, 66}));
  EXPECT_EQ(Pixels("dk_120.fit"), (std::vector<uint16_t>{12, 24, 36, 48, 60, 72}));
  EXPECT_EQ(Pixels("dk_180.fit"), (std::vector<uint16_t>{13, 26, 39, 52, 65, 78}));
  EXPECT_EQ(Load("dk_060.fit")->GetKey("NOTE39"), "");
  EXPECT_EQ(Load("dk_180.fit")->GetKey("NOTE39"), "T");
  // Each file is as the frame writer of a whole frame writes it.
  for (const char* name : {"dk_060.fit", "dk_120.fit", "dk_180.fit"}) {
    SCOPED_TRACE(name);
    auto frame = Load(name);
    frame->SaveFits(dir_.File("again.fit"));
    EXPECT_EQ(test::ReadBytes(dir_.File("again.fit")), test::ReadBytes(dir_.File(name)));
  }
}

TEST_F(HaceDarksTest, TheScaleIsTheExtendedQuotientHeldAsADouble) {
  // 953 s over darks of 90.9 s: the quotient at extended precision lands on the middle
  // between two doubles and is held as the lower one; the plain double division gives the
  // upper one, and with it this pixel would read 1101.
  struct Listener : RunObserver {
    double scale = 0;
    void BeforeDarkSaved(TPlaca&, int32_t, double r) override { scale = r; }
  } listener;
  CalibrationInputs in = Setup(1, 1, {100}, {0x1.7db90777c0d1cp+6}, 90.9);
  in.times = {"953"};
  calib_.Observer = &listener;
  calib_.HaceDarks(in, sink_);
  calib_.Observer = nullptr;
  EXPECT_EQ(953 / 90.9, 0x1.4f7d53148f113p+3);
  EXPECT_EQ(listener.scale, 0x1.4f7d53148f112p+3);
  EXPECT_EQ(Pixels("dk_953.fit"), (std::vector<uint16_t>{1100}));
}

TEST_F(HaceDarksTest, RaisedFailures) {
  struct Case {
    const char* what;
    double exposure;
    std::vector<std::string> times;
    const char* message;
    size_t files_left;
  } cases[] = {
      {"zero exposure", 0, {"5", "7"}, "Floating point division by zero", 0},
      {"zero exposure and zero time", 0, {"0"}, "Invalid floating point operation", 0},
      {"a bad line after a good one", 60, {"5", "7.5"}, "'7.5' is not a valid integer value", 1},
      {"a bad line after good ones, one twice",
       60,
       {"5", "7", "5", "10", "7.5", "15"},
       "'7.5' is not a valid integer value",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir out;
    calib_.State.ProgramDir = out.Dir();
    sink_.texts.clear();
    CalibrationInputs in = Setup(1, 1, {7}, {1}, c.exposure);
    in.times = c.times;
    try {
      calib_.HaceDarks(in, sink_);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(out.path()), {})),
              c.files_left);
  }
}

TEST_F(HaceDarksTest, RefusesMissingMastersAndAMismatchedTemplate) {
  CalibrationInputs in = Setup(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0}, 60);
  in.times = {"5"};
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"no thermal master", [&] { calib_.State.ThermalMaster.Reset(0, 0); }},
      {"size changed since the masters", [&] { calib_.State.LastX = 0; }},
      {"template of another size",
       [&] { WriteFrame(in.darks[0], 3, 2, std::vector<uint16_t>(6, 1), "60", "-10"); }},
      {"template missing", [&] { std::filesystem::remove(in.darks[0]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in = Setup(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0}, 60);
    in.times = {"5"};
    c.change();
    EXPECT_THROW(calib_.HaceDarks(in, sink_), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("dk_005.fit")));
  }
  in.darks.clear();
  try {
    calib_.HaceDarks(in, sink_);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

TEST_F(HaceDarksTest, NeverOverwritesAListedFrame) {
  // Darks kept in the program directory under a name the series would give to 60 s.
  CalibrationInputs in = Setup(1, 1, {7}, {1}, 60);
  const std::string listed = dir_.File("dk_060.fit");
  std::filesystem::copy_file(in.darks[0], listed);
  in.darks.push_back(listed);
  const std::string before = test::ReadBytes(listed);
  in.times = {"5", "60"};
  try {
    calib_.HaceDarks(in, sink_);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "El fichero de salida " + listed +
                                         " es uno de los fotogramas de entrada: no se sobrescribe");
  }
  EXPECT_EQ(test::ReadBytes(listed), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dk_005.fit")));
}

class ProcesoTest : public test::CalibTest {};

TEST_F(ProcesoTest, OnlyTheMastersStayWhenACommandEnds) {
  // Frame objects and the stacking's statistics go when the command that used them ends,
  // however it ends; the masters stay for the next command.
  CalibrationInputs in = GoodInputs();
  calib_.Proceso(in, sink_, [] {});
  EXPECT_EQ(calib_.WorkingMemoryBytes(), 0u);
  calib_.MasterBias(in, sink_);  // the expert button alone keeps its statistics otherwise
  EXPECT_EQ(calib_.WorkingMemoryBytes(), 0u);
  calib_.MasterTermico(in, sink_);
  calib_.HaceDarks(in, sink_);
  EXPECT_EQ(calib_.WorkingMemoryBytes(), 0u);
  EXPECT_FALSE(calib_.State.BiasMaster.Empty());
  EXPECT_FALSE(calib_.State.ThermalMaster.Empty());
  in.times = {"x"};
  EXPECT_THROW(calib_.HaceDarks(in, sink_), Exception);
  EXPECT_EQ(calib_.WorkingMemoryBytes(), 0u);
}

TEST_F(ProcesoTest, AConsistentSetRunsEveryStage) {
  CalibrationInputs in = GoodInputs();
  bool shown = false;
  EXPECT_EQ(calib_.Proceso(in, sink_, [&] { shown = true; }), Calibration::Outcome::kFinished);
  EXPECT_FALSE(shown);
  EXPECT_EQ(sink_.texts.back(), kFinishedText);
  EXPECT_EQ(sink_.texts[sink_.texts.size() - 2], "GRABANDO: dk_300.fit");
  TPlaca frame(nullptr);
  ASSERT_TRUE(frame.LoadFits(dir_.File("dk_030.fit")));
  EXPECT_EQ(frame.GetPixel(3, 2), 1030);  // 1000 + 60 * 30 / 60
  ASSERT_TRUE(frame.LoadFits(dir_.File("dk_005.fit")));
  EXPECT_EQ(frame.GetPixel(0, 0), 1005);
}

TEST_F(ProcesoTest, FindingsStopTheRunAfterTheReportIsShown) {
  CalibrationInputs in = GoodInputs();
  in.darks.pop_back();
  std::vector<std::string> when_shown;
  EXPECT_EQ(calib_.Proceso(in, sink_, [&] { when_shown = sink_.texts; }),
            Calibration::Outcome::kFindings);
  EXPECT_EQ(calib_.Report.Lines(), (std::vector<std::string>{"Son necesarios 10 Darks o más", ""}));
  EXPECT_TRUE(when_shown.empty());
  EXPECT_EQ(sink_.texts, std::vector<std::string>{kStoppedByFindingsText});
  EXPECT_TRUE(calib_.State.BiasMaster.Empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dk_005.fit")));
}

TEST_F(ProcesoTest, ExpertVerificaShowsTheReportOnlyWithFindings) {
  CalibrationInputs in = GoodInputs();
  int shown = 0;
  calib_.VerificaCommand(in, sink_, [&] { ++shown; });
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(sink_.texts.back(), "VERIFICANDO: " + in.darks.back());
  in.base_name.clear();
  calib_.VerificaCommand(in, sink_, [&] { ++shown; });
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace calibrella
