#include "calib/Stacking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "CalibTestSupport.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace calibrella {
namespace {

using test::FitsBytes;
using test::FrameCards;
using test::WriteBytes;
using test::WriteFrame;

class StackingTest : public test::CalibTest {
 protected:
  // Writes one frame per entry of `frames` (each w x h, x fastest) and gives the paths.
  std::vector<std::string> WriteStack(const std::string& name, int w, int h,
                                      const std::vector<std::vector<uint16_t>>& frames) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < frames.size(); ++i) {
      paths.push_back(dir_.File(name + std::to_string(i) + ".fit"));
      WriteFrame(paths.back(), w, h, frames[i], "0", "-10");
    }
    return paths;
  }
  void SizeTo(int w, int h) {
    calib_.State.LastX = w - 1;
    calib_.State.LastY = h - 1;
  }
};

// The trimmed mean as a reader would state it: sort, drop two at each end, average.
double SortedMean(std::vector<uint16_t> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (size_t i = 2; i + 2 < v.size(); ++i) sum += v[i];
  return sum / double(v.size() - 4);
}

TEST_F(StackingTest, TrimmedMeanOfOnePixel) {
  struct Case {
    std::vector<uint16_t> values;
    double mean;
  } cases[] = {
      {{0, 0, 500, 65535, 65535}, 500.0},
      {{10, 10, 10, 20, 30, 40}, 15.0},
      {{1002, 998, 1000, 999, 1001}, 1000.0},
      {{10002, 9999, 10000, 9998, 10001}, 10000.0},
      {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 7.0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 100}, 5.5},
      {{65535, 65535, 65535, 65535, 65535}, 65535.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    std::vector<std::vector<uint16_t>> frames;
    for (uint16_t v : c.values) frames.push_back({v});
    CalibrationInputs in;
    in.bias = WriteStack("p", 1, 1, frames);
    SizeTo(1, 1);
    calib_.MasterBias(in, sink_);
    EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), c.mean);
  }
}

TEST_F(StackingTest, MatchesSortingBitForBit) {
  // Random frames with many ties and extreme values, odd sizes, over several frame counts.
  std::mt19937 rng(42);
  const int w = 13, h = 7;
  for (size_t n : {5u, 6u, 12u, 21u, 40u, 70u}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<uint16_t>> frames(n, std::vector<uint16_t>(w * h));
    for (auto& f : frames)
      for (auto& v : f) {
        uint32_t r = rng() % 10;
        v = r == 0 ? 0 : r == 1 ? 65535 : static_cast<uint16_t>(1000 + rng() % 7);
      }
    CalibrationInputs in;
    in.bias = WriteStack("r", w, h, frames);
    SizeTo(w, h);
    calib_.MasterBias(in, sink_);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        std::vector<uint16_t> values;
        for (const auto& f : frames) values.push_back(f[size_t(y) * w + x]);
        ASSERT_EQ(calib_.State.BiasMaster.At(x, y), SortedMean(values)) << x << "," << y;
      }
  }
}

// A frame large enough that the stacking splits its columns over two threads and takes the
// means in several blocks, the master thermal frame written into the statistics' own
// memory; stages run again in a second round, as a second "Proceso" does.
TEST_F(StackingTest, LargeFramesBothMastersOverTwoRounds) {
  std::mt19937 rng(7);
  const int w = 610, h = 431;
  auto random_frames = [&](size_t n, uint16_t level) {
    std::vector<std::vector<uint16_t>> frames(n, std::vector<uint16_t>(size_t(w) * h));
    for (auto& f : frames)
      for (auto& v : f) {
        uint32_t r = rng() % 16;
        v = r == 0 ? 0 : r == 1 ? 65535 : static_cast<uint16_t>(level + rng() % 5);
      }
    return frames;
  };
  auto expected = [&](const std::vector<std::vector<uint16_t>>& frames, int x, int y) {
    std::vector<uint16_t> values;
    for (const auto& f : frames) values.push_back(f[size_t(y) * w + x]);
    return SortedMean(values);
  };
  SizeTo(w, h);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto bias = random_frames(6 + round, 1000);
    const auto darks = random_frames(5, 1100 + 50 * round);
    CalibrationInputs in;
    in.bias = WriteStack("lb", w, h, bias);
    in.darks = WriteStack("ld", w, h, darks);
    calib_.MasterBias(in, sink_);
    calib_.MasterTermico(in, sink_);
    const MasterGrid& b = calib_.State.BiasMaster;
    const MasterGrid& t = calib_.State.ThermalMaster;
    ASSERT_EQ(t.Width(), w);
    ASSERT_EQ(t.Height(), h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const double mb = expected(bias, x, y);
        ASSERT_EQ(b.At(x, y), mb) << x << "," << y;
        ASSERT_EQ(t.At(x, y), expected(darks, x, y) - mb) << x << "," << y;
      }
  }
}

// The frames read as streams, a band of rows of every file at a time, and read one frame
// at a time give the same bits in both masters and the same status texts: bands of a few
// rows with a short last one, tiles split over two threads, frames wider and taller than
// the frame size of the run, and numbers of frames that the frames stacked together in one
// pass do not divide.
TEST_F(StackingTest, ReadAsStreamsOrAFrameAtATimeTheMastersAndTextsAreTheSame) {
  struct Case {
    int w, h;
    uint64_t band_bytes;  // 1: bands of eight rows
    size_t bias, darks;   // frames
    size_t workers;       // 0: the machine's
  } cases[] = {{37, 21, 1, 7, 6, 0},    {1100, 250, 240 * 1100 * 2 * 7, 7, 6, 0},
               {37, 21, 1, 5, 13, 1},   {300, 17, 1, 11, 10, 3},
               {300, 60, 1, 11, 10, 2}, {1100, 250, 1, 6, 7, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.bias << " + " << c.darks
                                    << ", " << c.workers << " workers");
    SetWorkers(c.workers);
    std::mt19937 rng(c.w);
    auto random_frames = [&](size_t n, uint16_t level) {
      std::vector<std::vector<uint16_t>> frames(n, std::vector<uint16_t>(size_t(c.w) * c.h));
      for (auto& f : frames)
        for (auto& v : f) {
          uint32_t r = rng() % 16;
          v = r == 0 ? 0 : r == 1 ? 65535 : static_cast<uint16_t>(level + rng() % 9);
        }
      return frames;
    };
    // Every other frame is stored under BZERO 0: each file's own offset counts.
    auto write = [&](const std::string& name, const std::vector<std::vector<uint16_t>>& frames) {
      std::vector<std::string> paths = WriteStack(name, c.w, c.h, frames);
      for (size_t i = 1; i < frames.size(); i += 2)
        WriteBytes(paths[i], FitsBytes(FrameCards(c.w, c.h, "0"),
                                       std::vector<int32_t>(frames[i].begin(), frames[i].end())));
      return paths;
    };
    CalibrationInputs in;
    in.bias = write("sb", random_frames(c.bias, 1000));
    in.darks = write("sd", random_frames(c.darks, 1200));
    // The run's frame size is smaller than the frames: each frame's own row length counts.
    const int w = c.w - 3, h = c.h - 2;
    struct Outcome {
      std::vector<std::string> texts;
      std::vector<double> bias, thermal;
    } outcomes[2];
    for (int streams = 0; streams < 2; ++streams) {
      LimitStreaming(streams ? SIZE_MAX : 0, c.band_bytes);
      SizeTo(w, h);
      sink_.texts.clear();
      calib_.MasterBias(in, sink_);
      calib_.MasterTermico(in, sink_);
      Outcome& o = outcomes[streams];
      o.texts = sink_.texts;
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          o.bias.push_back(calib_.State.BiasMaster.At(x, y));
          o.thermal.push_back(calib_.State.ThermalMaster.At(x, y));
        }
    }
    LimitStreaming(SIZE_MAX);
    SetWorkers(0);
    EXPECT_EQ(outcomes[1].texts, outcomes[0].texts);
    EXPECT_EQ(outcomes[1].bias, outcomes[0].bias);
    EXPECT_EQ(outcomes[1].thermal, outcomes[0].thermal);
  }
}

TEST_F(StackingTest, StatusTextsPerFrameAndColumn) {
  CalibrationInputs in;
  in.bias = Frames("bias", 5, 3, 2, 100, "0", "-10");
  in.darks = Frames("dark", 5, 3, 2, 150, "60", "-10");
  SizeTo(3, 2);
  calib_.MasterBias(in, sink_);
  calib_.MasterTermico(in, sink_);
  std::vector<std::string> expected;
  for (const auto& f : in.bias) expected.push_back("LEYENDO BIAS: " + f);
  for (int x = 0; x < 3; ++x) expected.push_back("CALCULANDO BIAS: " + std::to_string(x) + "-2");
  for (const auto& f : in.darks) expected.push_back("LEYENDO DARK: " + f);
  for (int x = 0; x < 3; ++x) expected.push_back("CALCULANDO TÉRMICO: " + std::to_string(x) + "-2");
  EXPECT_EQ(sink_.texts, expected);
  EXPECT_EQ(calib_.State.ThermalMaster.At(2, 1), 50.0);
}

TEST_F(StackingTest, ThermalIsTheDarkMeanLessTheBias) {
  // Dark mean 99.5 over a bias of 100.25 gives -0.75.
  CalibrationInputs in;
  in.bias =
      WriteStack("b", 1, 1, {{100}, {100}, {100}, {101}, {100}, {100}, {0}, {0}, {900}, {900}});
  in.darks = WriteStack("d", 1, 1, {{99}, {100}, {99}, {100}, {99}, {100}, {0}, {0}, {900}, {900}});
  SizeTo(1, 1);
  calib_.MasterBias(in, sink_);
  EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), 601.0 / 6.0);
  in.bias = WriteStack("b", 1, 1, {{100}, {100}, {101}, {100}, {0}, {0}, {900}, {900}});
  calib_.MasterBias(in, sink_);
  EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), 100.25);
  calib_.MasterTermico(in, sink_);
  EXPECT_EQ(calib_.State.ThermalMaster.At(0, 0), -0.75);
  // A bias master stacked again afterwards leaves the thermal master as it was made.
  in.bias = WriteStack("c", 1, 1, {{50}, {50}, {50}, {50}, {50}});
  calib_.MasterBias(in, sink_);
  EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), 50.0);
  EXPECT_EQ(calib_.State.ThermalMaster.At(0, 0), -0.75);
}

TEST_F(StackingTest, TheMeanOfALongListIsHeldAsTheExtendedQuotientRoundedToADouble) {
  // 2055 frames: 2051 values kept, summing to 2051709. The quotient at extended precision
  // lands on the middle between two doubles, so holding it as a double rounds it down;
  // a plain double division would round it up.
  std::vector<std::vector<uint16_t>> frames = {{0}, {0}, {65535}, {65535}};
  for (int i = 0; i < 2051; ++i) frames.push_back({uint16_t(i < 709 ? 1001 : 1000)});
  CalibrationInputs in;
  in.bias = WriteStack("p", 1, 1, frames);
  SizeTo(1, 1);
  calib_.MasterBias(in, sink_);
  EXPECT_EQ(2051709.0 / 2051, 0x1.f42c3f6838eabp+9);
  EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), 0x1.f42c3f6838eaap+9);
}

TEST_F(StackingTest, FewerThanFiveFramesFailAtTheFirstPixel) {
  CalibrationInputs in;
  in.bias = Frames("bias", 4, 3, 2, 100, "0", "-10");
  SizeTo(3, 2);
  try {
    calib_.MasterBias(in, sink_);
    FAIL();
  } catch (const EInvalidOp& e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
  EXPECT_EQ(sink_.texts.back(), "CALCULANDO BIAS: 0-2");
  EXPECT_TRUE(calib_.State.BiasMaster.Empty());
}

TEST_F(StackingTest, BeforeAnyVerificationTheMasterIsOnePixel) {
  CalibrationInputs in;
  in.bias =
      WriteStack("b", 2, 2, {{5, 9, 9, 9}, {6, 9, 9, 9}, {7, 9, 9, 9}, {8, 9, 9, 9}, {9, 9, 9, 9}});
  calib_.MasterBias(in, sink_);
  EXPECT_EQ(calib_.State.BiasMaster.Width(), 1);
  EXPECT_EQ(calib_.State.BiasMaster.Height(), 1);
  EXPECT_EQ(calib_.State.BiasMaster.At(0, 0), 7.0);
}

TEST_F(StackingTest, NeverStacksAFrameItDidNotRead) {
  SizeTo(3, 2);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    std::string message;  // the failure names the file
  } cases[] = {
      {"missing", [](const auto& f) { std::filesystem::remove(f); }, "No se encuentra el fichero "},
      {"shrunk", [](const auto& f) { test::TruncateTo(f, 2880 + 4); },
       "No se puede leer el fichero "},
      {"smaller",
       [](const auto& f) {
         WriteFrame(f, 2, 2, {1, 1, 1, 1}, "0", "-10");
       },
       "Dimensiones incorrectas en "},
  };
  // A short list, and a long one whose frames are stacked in batches (the damaged frame in
  // the middle of one): the failure comes in the damaged frame's turn, after its status text.
  for (size_t n : {6u, 70u}) {
    const size_t damaged = n == 6 ? 3 : 6;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + std::string(" of ") + std::to_string(n));
      CalibrationInputs in;
      in.bias = Frames("bias", int(n), 3, 2, 100, "0", "-10");
      calib_.MasterBias(in, sink_);
      ASSERT_FALSE(calib_.State.BiasMaster.Empty());
      c.damage(in.bias[damaged]);
      sink_.texts.clear();
      try {
        calib_.MasterBias(in, sink_);
        FAIL();
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.message + in.bias[damaged], 0), 0u) << e.what();
      }
      EXPECT_EQ(sink_.texts.size(), damaged + 1);
      EXPECT_EQ(sink_.texts.back(), "LEYENDO BIAS: " + in.bias[damaged]);
      EXPECT_TRUE(calib_.State.BiasMaster.Empty());
    }
  }
}

TEST_F(StackingTest, ThermalNeedsAMasterBiasOfTheCurrentSize) {
  CalibrationInputs in;
  in.bias = Frames("bias", 5, 3, 2, 100, "0", "-10");
  in.darks = Frames("dark", 5, 3, 2, 100, "60", "-10");
  SizeTo(3, 2);
  EXPECT_THROW(calib_.MasterTermico(in, sink_), Exception);
  EXPECT_TRUE(sink_.texts.empty());
  calib_.MasterBias(in, sink_);
  SizeTo(2, 2);
  try {
    calib_.MasterTermico(in, sink_);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No hay Master Bias del tamaño actual: ejecuta Master Bias primero");
  }
}

}  // namespace
}  // namespace calibrella
