// The run report's figures on small synthetic frame sets whose statistics are known: a
// planted light leak, a dark among the bias frames, a planted hot pixel, times that clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "../../fuzz/FormatChecks.h"
#include "CalibTestSupport.h"
#include "UTPlaca.h"
#include "analysis/FrameStats.h"
#include "analysis/Provenance.h"
#include "analysis/RunReport.h"
#include "outputs/FitsOut.h"
#include "outputs/Outputs.h"
#include "platform/Files.h"
#include "report/PageParts.h"
#include "report/Png.h"
#include "report/ReportWriters.h"

namespace calibrella::report {
namespace {

using test::CalibTest;

// A large buffer's values, to compare.
template <typename T>
std::vector<T> Values(const LargeBuffer<T>& b) {
  return std::vector<T>(b.data(), b.data() + b.size());
}

// ---- Frame statistics from the histogram ----

struct StatsCase {
  // Printed through SCOPED_TRACE when a figure of this row differs, so it must tell the rows
  // apart.
  const char* name;
  std::vector<uint16_t> values;
  double median;
  // The scaled MAD, written in the table as kMadToSigma times the raw MAD, so each row shows a
  // deviation that can be checked by hand.
  double sigma;
  uint16_t min, max;
  // Counts of pixels at exactly 0 and at exactly 65535, the two ends of the 16-bit range.
  uint64_t zeros, saturated;
};

// Pushes small value sets through Histogram16 and compares every figure Stats gives. First row:
// sorted 0 5 5 7 65535 has median 5; the deviations 0 0 2 5 65530 have median 2, so sigma is
// kMadToSigma x 2. Third row: 1 2 4 7 has median 3, deviations 1 1 2 4, and the MAD is their
// middle mean 1.5. Both medians can therefore fall on halves.
TEST(FrameStatsTest, ExactFiguresFromTheHistogram) {
  const StatsCase cases[] = {
      {"odd count", {5, 0, 7, 65535, 5}, 5.0, kMadToSigma * 2.0, 0, 65535, 1, 1},
      {"even count: mean of the middle two",
       {10, 20, 30, 40},
       25.0,
       kMadToSigma * 10.0,
       10,
       40,
       0,
       0},
      {"half-integer median, deviations in halves",
       {1, 2, 4, 7},
       3.0,
       kMadToSigma * 1.5,
       1,
       7,
       0,
       0},
      {"flat frame", {1000, 1000, 1000}, 1000.0, 0.0, 1000, 1000, 0, 0},
      {"one pixel", {65535}, 65535.0, 0.0, 65535, 65535, 0, 1},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Histogram16 h;
    h.Add(c.values.data(), c.values.size());
    const FrameStats s = h.Stats();
    EXPECT_EQ(s.pixels, c.values.size());
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.sigma, c.sigma);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.zeros, c.zeros);
    EXPECT_EQ(s.saturated, c.saturated);
  }
}

// Checks the histogram against a second method, RobustOfValues on the pixel values as doubles. The
// count is odd, so the median is a single pixel's value. Both sides use the plain MAD; the
// interpolated one has its own test below.
TEST(FrameStatsTest, MatchesSortingOnALargeRandomFrame) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(1000.0, 9.0);
  std::vector<uint16_t> values(100001);
  for (uint16_t& v : values) v = static_cast<uint16_t>(std::lround(noise(rng)));
  Histogram16 h;
  h.Add(values.data(), values.size());
  const FrameStats s = h.Stats();
  std::vector<double> copy(values.begin(), values.end());
  const RobustCenter sorted = RobustOfValues(copy);
  EXPECT_DOUBLE_EQ(s.median, sorted.median);
  EXPECT_DOUBLE_EQ(s.sigma, kMadToSigma * sorted.mad);
}

TEST(FrameStatsTest, InterpolatedMadRecoversTheSpreadOfWholeNumbers) {
  // Integers drawn from a normal of sigma 11.3: the exact MAD moves in steps of a half,
  // the interpolated one lands near 0.6745 x sigma.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 11.3);
  // Bin 100 stands for zero, so the 201 bins span -100 to 100. That is almost 9 sigma of 11.3 on
  // either side, which keeps the unchecked index in the loop inside the vector; a wider spread
  // would need more bins.
  std::vector<uint64_t> counts(201, 0);
  for (int i = 0; i < 400000; ++i) ++counts[size_t(100 + std::lround(noise(rng)))];
  EXPECT_NEAR(kMadToSigma * InterpolatedMad(counts.data(), counts.size()), 11.3, 0.1);
}

// ---- A whole run with the collector attached ----

constexpr int kWidth = 16;
// Differs from kWidth so that swapped axes show up. The frame has 16 x 12 = 192 pixels, the
// divisor of the shares checked below.
constexpr int kHeight = 12;
constexpr int kHotX = 3, kHotY = 2;    // dark current 3060 ADU in 60 s
constexpr int kColdX = 5, kColdY = 9;  // 30 ADU below the bias in the darks

// Bias 1000 with read noise of 5 ADU (seeded, so every run writes the same frames); darks
// 60 ADU above (1 ADU/s).
std::vector<uint16_t> Pixels(int frame, int offset, bool dark) {
  // Bias frames get even seeds and darks odd ones, so no two frames of the set share their noise.
  // A new kind of frame would need a seed scheme that keeps them apart.
  std::mt19937 rng(unsigned(frame * 2 + dark));
  std::normal_distribution<double> noise(0.0, 5.0);
  std::vector<uint16_t> p(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The offset moves the whole frame while the planted pixels below move single ones. The sums
      // stay well inside 16 bits: the highest is about 1000 + 60 + 3000 + 900 = 4960, so nothing
      // is clipped before the run.
      int v = 1000 + offset + int(std::lround(noise(rng)));
      if (dark && x == kHotX && y == kHotY) v += 3000;
      // With the darks' offset of 60 this leaves 1000 + 60 - 90 = 970, a thermal signal of -30. It
      // is the one negative pixel that the set figures and the low clamp count rely on.
      if (dark && x == kColdX && y == kColdY) v -= 90;
      // Cosmic-ray hits: one pixel of bias frame 2, two of dark frame 3 (one on the hot
      // pixel, whose level is 3000 ADU above the others).
      if (!dark && frame == 2 && x == 7 && y == 7) v += 500;
      if (dark && frame == 3 && ((x == 10 && y == 5) || (x == kHotX && y == kHotY))) v += 900;
      // Row by row, unlike MasterGrid, which is addressed by column.
      p[size_t(y) * kWidth + size_t(x)] = static_cast<uint16_t>(v);
    }
  }
  return p;
}

class ReportRun : public CalibTest {
 protected:
  // 10 bias and 10 darks; bias frame 4 is a dark (+60) and dark frame 6 has a light
  // leak (+800).
  CalibrationInputs Inputs() {
    CalibrationInputs in;
    for (int i = 0; i < 10; ++i) {
      // The files are written alternately but listed by kind. The report gives all bias frames
      // first, so bias i is frame i and dark i is frame 10 + i.
      std::string b = dir_.File("bias_" + std::to_string(i) + ".fit");
      test::WriteFrame(b, kWidth, kHeight, Pixels(i, i == 4 ? 60 : 0, false), "0", "-10.0",
                       extra_cards_);
      in.bias.push_back(b);
      // The offset 860 is the normal 60 plus the leak's 800. The last dark is half a degree
      // warmer, which gives the set a temperature spread to report.
      std::string d = dir_.File("dark_" + std::to_string(i) + ".fit");
      test::WriteFrame(d, kWidth, kHeight, Pixels(i, i == 6 ? 860 : 60, true), "60",
                       i == 9 ? "-9.5" : "-10.0", extra_cards_);
      in.darks.push_back(d);
    }
    // One time below the darks' 60 s, one equal to it and one far above: interpolation, the
    // boundary, and an extrapolation by 50 that drives planted pixels out of range.
    in.times = {"30", "60", "3000"};
    in.base_name = "dk";
    return in;
  }

  RunReport Run(double hot_sigma = 5) { return Run(Inputs(), hot_sigma); }
  RunReport Run(const CalibrationInputs& in, double hot_sigma = 5) {
    calib_.Observer = &collector_;
    collector_.KeepSamples();
    const auto outcome = calib_.Proceso(in, sink_, [] {});
    EXPECT_EQ(outcome, Calibration::Outcome::kFinished);
    return BuildReport(collector_, calib_, SummarizeMasters(calib_.State, hot_sigma),
                       kFinishedText);
  }

  ReportCollector collector_;
  std::vector<std::string> extra_cards_;  // header cards every frame gets
};

// Both planted frames are flagged, each with its own reason, and none of the other eighteen is.
// The warmer dark and the frames with cosmic-ray hits must stay unmarked too.
TEST_F(ReportRun, FlagsTheLightLeakAndTheDarkAmongTheBias) {
  const RunReport r = Run();
  ASSERT_EQ(r.frames.size(), 20u);
  for (size_t i = 0; i < r.frames.size(); ++i) {
    SCOPED_TRACE(r.frames[i].file);
    const bool expected = i == 4 || i == 16;  // bias 4; dark 6 after the 10 bias frames
    EXPECT_EQ(r.frames[i].outlier, expected) << r.frames[i].outlier_reason;
  }
  // The page is in Spanish, so the reasons are matched by a fragment of their Spanish text;
  // rewording the messages means changing these strings.
  EXPECT_NE(r.frames[4].outlier_reason.find("un dark"), std::string::npos);
  EXPECT_NE(r.frames[16].outlier_reason.find("entrada de luz"), std::string::npos);
  // 1000 of bias plus the offset of 860. The few planted pixels do not move a median over 192.
  EXPECT_DOUBLE_EQ(r.frames[16].stats.median, 1860.0);
  EXPECT_EQ(r.frames[0].exposure_keyword, "EXPTIME");
  EXPECT_EQ(r.frames[0].temperature_keyword, "CCD-TEMP");
}

// The run stacks the marked frames instead of rejecting them, so the report has to state what they
// did to the masters. The effect is given as medians with and without them, and the alert names
// both counts.
TEST_F(ReportRun, StackedOutliersAreARedAlertWithTheMastersMediansWithAndWithoutThem) {
  const RunReport r = Run();
  // Fatal, because the optionals are dereferenced right after.
  ASSERT_TRUE(r.outlier_effect && r.bias && r.thermal);
  const OutlierEffect& e = *r.outlier_effect;
  EXPECT_FALSE(e.rejected);
  EXPECT_EQ(e.bias_files, (std::vector<std::string>{r.frames[4].file}));
  EXPECT_EQ(e.dark_files, (std::vector<std::string>{r.frames[16].file}));
  // "With them" is the master the run made, worked out again from the same sample.
  ASSERT_TRUE(e.bias_with && e.thermal_with && e.bias_without && e.thermal_without);
  // The tight tolerance shows that the sample gives the same figure as the full master on a frame
  // this small.
  EXPECT_NEAR(*e.bias_with, r.bias->median, 1e-9);
  EXPECT_NEAR(*e.thermal_with, r.thermal->median, 1e-9);
  // One bright frame in ten is dropped at every pixel by the trimming: it changes little.
  EXPECT_NEAR(*e.thermal_without, 60.0, 3.0);
  // With ten frames the two highest and two lowest values of each pixel are dropped. The leaking
  // dark is among the two highest, so leaving it out only shifts which normal values are averaged.
  EXPECT_NEAR(*e.thermal_without, *e.thermal_with, 3.0);
  // Both kinds of stacked outlier are gathered in one alert, not one alert for each.
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_NE(r.alerts[0].find("Se han apilado 1 bias y 1 darks marcados como atípicos ("),
            std::string::npos)
      << r.alerts[0];
  EXPECT_NE(r.alerts[0].find("--reject-outliers"), std::string::npos);
  const std::string html = ReportHtml(r);
  EXPECT_NE(html.find("<div class=\"box bad\"><b>Se han apilado"), std::string::npos);
}

// Both keywords are present on purpose: EGAIN gives electrons per ADU, while a GAIN of 120 is a
// camera setting and must not be used. Read noise and thermal rate are then multiplied by 2.5.
TEST_F(ReportRun, FiguresInElectronsWhenTheHeadersGiveTheGain) {
  extra_cards_ = {test::RawCard("EGAIN", "2.5"), test::RawCard("GAIN", "120")};
  const RunReport r = Run();
  ASSERT_TRUE(r.set.gain && r.set.read_noise && r.set.thermal_rate);
  EXPECT_EQ(*r.set.gain, 2.5);
  EXPECT_EQ(r.set.gain_keyword, "EGAIN");
  // Exact comparison is right here, as both sides are the same product of the same doubles. The
  // JSON checks below are exact too, so the numbers must be written with enough digits to read
  // back unchanged.
  EXPECT_EQ(r.set.read_noise_e, *r.set.read_noise * 2.5);
  EXPECT_EQ(r.set.thermal_rate_e, *r.set.thermal_rate * 2.5);
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(j["set"]["gain"].get<double>(), 2.5);
  EXPECT_EQ(j["set"]["gain_keyword"], "EGAIN");
  EXPECT_EQ(j["set"]["read_noise_e"].get<double>(), *r.set.read_noise_e);
  EXPECT_EQ(j["set"]["thermal_rate_e"].get<double>(), *r.set.thermal_rate_e);
  const std::string html = ReportHtml(r);
  // The page rounds where the JSON does not: two decimals for the read noise, five for the much
  // smaller rate per second.
  EXPECT_NE(html.find(FixedText(*r.set.read_noise_e, 2) + " e⁻"), std::string::npos);
  EXPECT_NE(html.find(FixedText(*r.set.thermal_rate_e, 5) + " e⁻/s"), std::string::npos);
}

TEST_F(ReportRun, FramesGivenTwiceAreNamedAndLeftOutOfTheReadNoise) {
  CalibrationInputs in = Inputs();
  const std::string b0 = in.bias[0], copy = dir_.File("bias_copy.fit");
  std::filesystem::copy_file(test::PathOf(b0), test::PathOf(copy));
  in.bias = {b0, b0, copy, in.bias[1], b0, in.bias[2]};
  in.minimum_count = false;
  const RunReport r = Run(in);
  ASSERT_EQ(r.duplicates.size(), 3u);
  EXPECT_EQ(r.duplicates[0], b0 + " es el mismo fichero que " + b0);
  EXPECT_EQ(r.duplicates[1], copy + " tiene los mismos píxeles que " + b0);
  EXPECT_EQ(r.frames[1].duplicate_of, b0);
  EXPECT_TRUE(r.frames[1].same_file);
  EXPECT_EQ(r.frames[2].duplicate_of, b0);
  EXPECT_FALSE(r.frames[2].same_file);
  EXPECT_TRUE(r.frames[3].duplicate_of.empty());
  // Pairs 1-2 and 3-4 hold a repeated frame; 5-6 (b0 again and bias 2) too: none is left.
  EXPECT_EQ(r.set.read_noise_pairs, 0u);
  EXPECT_FALSE(r.set.read_noise);
  EXPECT_TRUE(std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) {
    return n.starts_with("Repetido: " + r.duplicates[1]);
  }));
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(j["duplicates"].size(), 3u);
  EXPECT_EQ(j["frames"][2]["duplicate_of"], b0);
  EXPECT_TRUE(j["frames"][0]["duplicate_of"].is_null());
}

TEST_F(ReportRun, NoiselessBiasFramesHaveNoReadNoise) {
  CalibrationInputs in = Inputs();
  for (size_t i = 0; i < in.bias.size(); ++i) {
    std::vector<uint16_t> flat(size_t(kWidth) * kHeight);
    for (size_t p = 0; p < flat.size(); ++p) flat[p] = uint16_t(1000 + p % 7);
    test::WriteFrame(in.bias[i], kWidth, kHeight, flat, "0", "-10.0",
                     {test::RawCard("OBJECT", "'bias " + std::to_string(i) + "'")});
  }
  const RunReport r = Run(in);
  EXPECT_TRUE(r.duplicates.empty());
  EXPECT_EQ(r.set.read_noise_pairs, 5u);
  EXPECT_EQ(*r.set.read_noise, 0.0);
}

TEST(GainTest, ElectronsPerAduFromTheHeaders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> frames;  // EGAIN, GAIN of each frame
    std::optional<double> gain;
    const char* keyword;
  } cases[] = {
      {"EGAIN on every frame", {{"2.06", "120"}, {"2.06", "120"}}, 2.06, "EGAIN"},
      {"EGAIN on some frames only", {{"", ""}, {"2.060", ""}}, 2.06, "EGAIN"},
      {"GAIN written as e-/ADU", {{"", "2.06"}, {"", "2.06"}}, 2.06, "GAIN"},
      {"GAIN with an exponent", {{"", "1.0E+00"}}, 1.0, "GAIN"},
      {"GAIN as a camera setting", {{"", "120"}}, std::nullopt, ""},
      {"GAIN too large for e-/ADU", {{"", "139.0"}}, std::nullopt, ""},
      {"frames that disagree", {{"2.06", ""}, {"1.5", ""}}, std::nullopt, ""},
      {"EGAIN of zero", {{"0", ""}}, std::nullopt, ""},
      {"EGAIN that is no number, GAIN that is", {{"x", "0.8"}}, 0.8, "GAIN"},
      {"no keyword", {{"", ""}}, std::nullopt, ""},
  };
  const size_t gain = 5, egain = 6;  // places in kCarriedKeywords
  // The carried values are found by position, so these checks stop the test if the keyword list is
  // reordered, before the table fills the wrong places.
  ASSERT_STREQ(kCarriedKeywords[gain], "GAIN");
  ASSERT_STREQ(kCarriedKeywords[egain], "EGAIN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FrameRecord> frames;
    for (const auto& [e, g] : c.frames) {
      FrameRecord f;
      // One place for each carried keyword, with an empty string for a card the frame does not
      // have.
      f.carried.assign(kCarriedCount, "");
      f.carried[egain] = e;
      f.carried[gain] = g;
      frames.push_back(f);
    }
    // Starts with a leftover value so that the rows without a gain prove that GainFromFrames
    // clears the keyword as well.
    std::string keyword = "stale";
    EXPECT_EQ(GainFromFrames(frames, keyword), c.gain);
    EXPECT_EQ(keyword, c.keyword);
  }
}

// A hit is a pixel that stands out from the stack's level at that same place. Index 2 is the bias
// frame with one hit, index 13 is dark 3 with two. The hot pixel alone is no hit, since the stack
// is just as bright there; in dark 3 it counts because it lies another 900 ADU higher.
TEST_F(ReportRun, CountsCosmicRayHitsAgainstTheStacksLevel) {
  const RunReport r = Run();
  for (size_t i = 0; i < r.frames.size(); ++i) {
    SCOPED_TRACE(r.frames[i].file);
    // The dark among the bias frames and the light leak stand above the stack as a whole,
    // not in a few pixels: their offset is taken away.
    const uint64_t expected = i == 2 ? 1 : i == 13 ? 2 : 0;
    ASSERT_TRUE(r.frames[i].cosmic_pixels.has_value());
    EXPECT_EQ(*r.frames[i].cosmic_pixels, expected);
  }
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(j["frames"][13]["cosmic_pixels"], 2);
  // With 192 pixels and noise of 5 ADU, the mean scatters by about 5 / sqrt(192) = 0.36, so a
  // tolerance of 1 leaves room for the seeded noise.
  EXPECT_NEAR(j["frames"][0]["mean"].get<double>(), 1000.0, 1.0);
  EXPECT_NEAR(j["frames"][0]["stddev"].get<double>(), 5.0, 1.0);
}

// Darks whose hot pixels are far more than the bright pixels a frame keeps: each frame is
// judged against its own stack, pixel by pixel, so the hot pixels hide no hit. A single
// hit, a satellite trail across a bias frame and a storm of hits in one dark are told apart.
TEST_F(CalibTest, CosmicRaysInDarksFullOfHotPixelsTrailsAndStorms) {
  constexpr int kSide = 128;  // 1365 hot pixels; a frame keeps 1024 bright ones
  auto frame = [&](int i, bool dark) {
    std::mt19937 rng(unsigned(100 + i * 2 + dark));
    std::normal_distribution<double> noise(0.0, 5.0);
    std::vector<uint16_t> p(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const bool hot = (x * 31 + y * 17) % 12 == 0;
        double v = 1000 + noise(rng) + (dark ? 60 : 0);
        if (dark && hot) v += 3000 + std::sqrt(3000.0) * noise(rng) / 5;
        if (!dark && i == 3 && x == y + 10 && x >= 10 && x < 60) v += 400;  // the trail
        if (dark && i == 2 && y == 40 && x % 10 == 1 && x < 70) v += 1500;  // 7 hits
        if (dark && i == 7 && !hot && x % 3 == 0 && y % 3 == 0) v += 1500;  // the storm
        p[size_t(y) * kSide + size_t(x)] = uint16_t(std::lround(v));
      }
    }
    return p;
  };
  CalibrationInputs in;
  for (int i = 0; i < 10; ++i) {
    in.bias.push_back(dir_.File("b" + std::to_string(i) + ".fit"));
    test::WriteFrame(in.bias.back(), kSide, kSide, frame(i, false), "0", "-10.0");
    in.darks.push_back(dir_.File("d" + std::to_string(i) + ".fit"));
    test::WriteFrame(in.darks.back(), kSide, kSide, frame(i, true), "60", "-10.0");
  }
  in.times = {"60"};
  in.base_name = "dk";
  ReportCollector collector;
  calib_.Observer = &collector;
  ASSERT_EQ(calib_.Proceso(in, sink_, [] {}), Calibration::Outcome::kFinished);
  const RunReport r =
      BuildReport(collector, calib_, SummarizeMasters(calib_.State, 5), kFinishedText);
  int storm_hits = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      storm_hits += (x * 31 + y * 17) % 12 != 0 && x % 3 == 0 && y % 3 == 0;
  for (size_t i = 0; i < r.frames.size(); ++i) {
    const FrameRecord& f = r.frames[i];
    SCOPED_TRACE(f.file);
    ASSERT_TRUE(f.cosmic_pixels.has_value());
    const bool trail = i == 3, single = i == 12, storm = i == 17;
    EXPECT_EQ(*f.cosmic_pixels, trail ? 50u : single ? 7u : storm ? uint64_t(storm_hits) : 0u);
    EXPECT_EQ(*f.cosmic_events, trail ? 1u : single ? 7u : storm ? uint64_t(storm_hits) : 0u);
    EXPECT_EQ(f.trail_length, trail ? 50u : 0u);
    EXPECT_EQ(f.cosmic_storm, storm);
  }
  auto noted = [&](const std::string& text) {
    return std::any_of(r.notes.begin(), r.notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(noted(in.bias[3] + ": una traza de 50 píxeles (satélite o avión)"));
  EXPECT_TRUE(noted(in.darks[7] + ": una lluvia de " + std::to_string(storm_hits) + " impactos"));
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(j["frames"][3]["trail_length"], 50);
  EXPECT_EQ(j["frames"][17]["cosmic_storm"], true);
}

// One far value pulls the mean to 5472 / 5 = 1094.4 while the median stays at 993, so mixing up
// the two would show. The squared deviations sum to 205641.2; over 5 the root is 202.80, whereas
// over 4 it would be about 226.7.
TEST(FrameStatsTest, MeanAndStandardDeviationOfThePixels) {
  const std::vector<uint16_t> values = {992, 993, 993, 994, 1500};
  Histogram16 h;
  h.Add(values.data(), values.size());
  const FrameStats s = h.Stats();
  EXPECT_DOUBLE_EQ(s.mean, 1094.4);
  // Over n, as numpy's std: sqrt(mean of the squared deviations).
  EXPECT_NEAR(s.stddev, 202.80098619089603, 1e-9);
}

// A master grid of width x height with the values of f(x, y).
template <typename F>
MasterGrid Grid(int width, int height, F f) {
  MasterGrid grid;
  grid.Reset(width, height);
  // Fills column after column. An f that draws random numbers is therefore called in this order,
  // and changing the loops would change the grid a seed produces.
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) grid.Column(x)[y] = f(x, y);
  return grid;
}

TEST(MasterSummaryTest, HistogramBinsHoldWholeStepsOfTheValues) {
  // A trimmed mean of 10 frames takes multiples of 1/6 ADU: every value of 1000 to 1100 in
  // sixths, 30 pixels each. Bins of a width that is no whole number of sixths would hold
  // alternately more and fewer values (a comb).
  const int width = 601, height = 30;
  // 601 columns reach from 1000 to exactly 1100, with a single value for each column.
  const MasterGrid grid = Grid(width, height, [](int x, int) { return 1000 + x / 6.0; });
  const MasterSummary m = SummarizeMaster(grid, HotRule{}, TrimmedMeanStep(10));
  EXPECT_EQ(m.value_step, 1.0 / 6);
  // The bin width follows from the range and the number of bins; times 6 it becomes a count of
  // sixths, which has to be whole.
  const double bin = (m.hist_high - m.hist_low) / double(m.histogram.size());
  const double steps = bin * 6;
  EXPECT_NEAR(steps, std::round(steps), 1e-9);
  std::vector<uint64_t> inside;  // the bins whose whole span holds values
  for (size_t i = 0; i < m.histogram.size(); ++i) {
    const double lo = m.hist_low + bin * double(i), hi = lo + bin;
    // Bins that reach past 1000 or 1100 are partly empty by nature and would break the equal
    // counts, so they are left out.
    if (lo >= 1000 && hi <= 1100) inside.push_back(m.histogram[i]);
  }
  // Without this the loop below could pass on an empty list.
  ASSERT_GT(inside.size(), 10u);
  // A bin of two sixths, for instance, holds two columns of 30 pixels, 60 in all.
  for (uint64_t count : inside) EXPECT_EQ(count, uint64_t(std::round(steps)) * height);
  // Trimming drops four values, so 12 frames average 8 and 10 frames average 6. Differences of
  // eighths and sixths fall on multiples of 1/24, their finest common step.
  EXPECT_EQ(ThermalStep(12, 10), 1.0 / 24);  // multiples of 1/8 less multiples of 1/6
  // Four frames leave no values after trimming, so there is no step and 0 is returned.
  EXPECT_EQ(ThermalStep(4, 10), 0.0);
}

// The gradient adds 0.5 x 4.5 = 2.25 to every column mean. Column 3 gains 20 on half its rows, 10
// more on average, giving 1012.25. Row 0 sees the bright column in one of six pixels, 20 / 6; row
// 9 lies below the bright half and has only its gradient of 4.5.
TEST(MasterSummaryTest, ProfilesShowABrightHalfColumnAndAGradient) {
  // 1000 ADU, 0.5 ADU more per row, and column 3 20 ADU brighter in its first 5 of 10 rows.
  const MasterGrid grid =
      Grid(6, 10, [](int x, int y) { return 1000 + 0.5 * y + (x == 3 && y < 5 ? 20 : 0); });
  MasterSummary m;
  AddProfiles(grid, m);
  ASSERT_EQ(m.column_means.size(), 6u);
  ASSERT_EQ(m.row_means.size(), 10u);
  EXPECT_DOUBLE_EQ(m.column_means[2], 1002.25);
  EXPECT_DOUBLE_EQ(m.column_means[3], 1012.25);
  EXPECT_DOUBLE_EQ(m.row_means[0], 1000 + 20.0 / 6);
  EXPECT_DOUBLE_EQ(m.row_means[9], 1004.5);
}

TEST(MasterSummaryTest, ThumbnailShowsTheNoiseWithoutWhiteningTheHotPixels) {
  // Noise of 3 ADU around 50 and 2 % hot pixels from 200 to 5000 ADU.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(50.0, 3.0);
  std::uniform_real_distribution<double> hot(200.0, 5000.0);
  // The condition picks exactly one pixel in 50: 7 has no factor in common with 50, so each row of
  // 400 holds 8 hot pixels, 2400 in all. Scattering them without a random draw keeps that share
  // fixed.
  const MasterGrid grid = Grid(
      400, 300, [&](int x, int y) { return (x * 7 + y * 13) % 50 == 0 ? hot(rng) : noise(rng); });
  const MasterSummary m = SummarizeMaster(grid, HotRule{});
  // A grid of this size is not reduced, so the thumbnail's pixels can be counted against the
  // master's.
  ASSERT_EQ(m.thumbnail.size(), size_t(400 * 300));
  size_t white = 0;
  std::vector<uint8_t> sorted = m.thumbnail;
  for (uint8_t g : m.thumbnail) white += g == 255;
  // At most 240 of the 120000 pixels may be pure white. A stretch that ended near the noise would
  // turn most of the 2400 hot ones white.
  EXPECT_LE(white, m.thumbnail.size() / 500);  // 0.2 %, of the 2 % hot
  // nth_element reorders its input, which is why it works on a copy.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 64, 3);  // the median a quarter of the way to white
}

// Accepts a date alone or a date with full hours, minutes and seconds, optionally with a fraction.
// Anything else gives no value instead of a guess: impossible days, a space for the T, missing
// seconds, a bare decimal point, a zone letter, the old two-digit year. Example: 2024-03-01 starts
// at 1709251200, and 21:04:05.5 adds 75845.5.
TEST(FitsDateTest, SecondsOfTheDatesFitsWrites) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"1970-01-02T00:00:00", 86400.0},
      {"2000-01-01T00:00:00", 946684800.0},
      {"2000-01-01", 946684800.0},
      {"2024-03-01T21:04:05.5", 1709327045.5},
      {"2024-02-29T00:00:00", 1709164800.0},  // a leap day
      {"2023-02-29T00:00:00", std::nullopt},
      {"2024-13-01T00:00:00", std::nullopt},
      {"2024-03-01 21:04:05", std::nullopt},
      {"2024-03-01T21:04", std::nullopt},
      {"2024-03-01T21:04:05.", std::nullopt},
      {"2024-03-01T21:04:05Z", std::nullopt},
      {"01/03/24", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FitsDateSeconds(c.text), c.seconds);
  }
}

// The chart over the night depends on DATE-OBS, which the other runs lack. The card's quotes
// belong to the FITS syntax and must be gone from the carried value and from the JSON.
TEST_F(ReportRun, TemperatureOverTheNightWhereTheFramesGiveTheirStart) {
  extra_cards_ = {test::RawCard("DATE-OBS", "'2024-03-01T21:04:05'")};
  const RunReport r = Run();
  EXPECT_EQ(CarriedValue(r.frames[0], "DATE-OBS"), "2024-03-01T21:04:05");
  const std::string html = ReportHtml(r);
  EXPECT_NE(html.find("Temperatura del sensor en la noche"), std::string::npos);
  EXPECT_NE(html.find("minutos desde el primer fotograma (DATE-OBS)"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(ReportJson(r))["frames"][0]["date_obs"], "2024-03-01T21:04:05");
}

// Calls MediansWithout directly on hand-made records. Each pixel loses its two lowest and two
// highest values, so a kind needs at least five frames left to give a figure. For the first dark
// pixel 160 160 160 1160 remain, mean 410; without the three bright darks a single 160 remains,
// and 160 - 100 = 60.
TEST(OutlierEffectTest, TrimmedMeansOfTheSamplesWithAndWithoutTheMarkedFrames) {
  // Two sampled pixels. Bias: six frames, the second pixel 100..105 (trimmed mean 102.5).
  // Darks: five at 160 (162) and three at 1160 (1162): the trimming keeps one bright value.
  std::vector<FrameRecord> frames;
  // Runs parallel to frames: entry i holds the sampled pixels of frame i. The unread frame needs
  // its empty entry so that the indices stay aligned.
  std::vector<std::vector<uint16_t>> values;
  for (int i = 0; i < 6; ++i) {
    frames.push_back(FrameRecord{.file = "b", .is_bias = true, .read = true});
    values.push_back({100, uint16_t(100 + i)});
  }
  for (int i = 0; i < 8; ++i) {
    frames.push_back(FrameRecord{.file = "d", .is_bias = false, .read = true});
    values.push_back({uint16_t(i < 5 ? 160 : 1160), uint16_t(i < 5 ? 162 : 1162)});
  }
  frames.push_back(FrameRecord{.file = "unread", .is_bias = false});  // counts for neither
  values.emplace_back();
  // Pointers into values, collected only once it is complete, since a later push_back could move
  // the vectors they point to.
  std::vector<const std::vector<uint16_t>*> samples;
  for (const auto& v : values) samples.push_back(&v);

  struct Case {
    const char* what;
    // Indices into frames: 0 to 5 are bias, 6 to 13 darks, and the bright darks are 11 to 13. With
    // two bias frames out, the thermal figure is missing as well, because it needs a bias to
    // subtract.
    std::vector<size_t> out;
    std::optional<double> bias_without, thermal_without;
  } cases[] = {
      {"the three bright darks", {11, 12, 13}, 101.25, 59.75},
      {"four darks: too few left", {10, 11, 12, 13}, 101.25, std::nullopt},
      {"two bias frames: too few left", {0, 1}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> leave_out(frames.size(), false);
    for (size_t i : c.out) leave_out[i] = true;
    OutlierEffect e;
    MediansWithout(frames, samples, leave_out, e);
    // The figures with every frame must be the same in each row, whatever is left out.
    EXPECT_EQ(e.bias_with, 101.25);     // medians of {100, 102.5}
    EXPECT_EQ(e.thermal_with, 309.75);  // of {410 - 100, 412 - 102.5}
    EXPECT_EQ(e.bias_without, c.bias_without);
    EXPECT_EQ(e.thermal_without, c.thermal_without);
  }
}

// Figures of the set as a whole. The factor takes dark current to double every 6 degrees, so the
// half degree between -10.0 and -9.5 gives 2^(0.5 / 6), about 1.06.
TEST_F(ReportRun, SetFiguresTemperatureSpreadAndThermalRate) {
  const RunReport r = Run();
  ASSERT_TRUE(r.set.temperature_min && r.set.temperature_max);
  EXPECT_DOUBLE_EQ(*r.set.temperature_min, -10.0);
  EXPECT_DOUBLE_EQ(*r.set.temperature_max, -9.5);
  EXPECT_NEAR(*r.set.dark_current_factor, std::exp2(0.5 / 6.0), 1e-12);
  ASSERT_TRUE(r.set.thermal_rate);
  EXPECT_NEAR(*r.set.thermal_rate, 1.0, 0.05);  // 60 ADU over 60 s
  ASSERT_TRUE(r.set.hot5 && r.set.negative_share);
  EXPECT_EQ(*r.set.hot5, 1u);
  // Only the planted cold pixel is below zero in the thermal master: 1 of 192.
  EXPECT_NEAR(*r.set.negative_share, 1.0 / (kWidth * kHeight), 1e-12);
  ASSERT_TRUE(r.set.read_noise);
  // Ten bias frames make five pairs.
  EXPECT_EQ(r.set.read_noise_pairs, 5u);
}

// Each dark is bias + thermal x scale, with scale = time / 60. For 30 s the hot pixel reaches 1000
// + 1530 and the cold one 985, both in range. For 3000 s the scale is 50: the cold pixel falls to
// -500 and the hot one rises to 154000, beyond 65535, so one is clamped at each end.
TEST_F(ReportRun, CountsClampedPixelsPerTimeAndMarksExtrapolation) {
  const RunReport r = Run();
  ASSERT_EQ(r.darks.size(), 3u);
  EXPECT_EQ(r.darks[0].time, 30);
  EXPECT_FALSE(r.darks[0].extrapolated);
  EXPECT_EQ(r.darks[0].clamped_low + r.darks[0].clamped_high, 0u);
  // The boundary: only a time greater than the darks' exposure counts as extrapolation.
  EXPECT_FALSE(r.darks[1].extrapolated);  // t equal to the darks' exposure
  EXPECT_TRUE(r.darks[2].extrapolated);
  EXPECT_DOUBLE_EQ(r.darks[2].scale, 50.0);
  EXPECT_EQ(r.darks[2].clamped_low, 1u);   // the cold pixel: 1000 - 30 x 50
  EXPECT_EQ(r.darks[2].clamped_high, 1u);  // the hot pixel: 1000 + 3060 x 50
}

// The row is turned over for the list: a hot pixel stored at row 2 of 12 is written as 12 - 1 - 2
// = 9, giving the line P 3 9 H. WriteHotPixels also writes the mask, next to the list.
TEST_F(ReportRun, HotPixelListInSirilsConventionAndItsMask) {
  const RunReport r = Run();
  ASSERT_TRUE(r.thermal);
  ASSERT_EQ(r.thermal->hot.size(), 1u);
  const std::string list = dir_.File("hot.lst");
  WriteHotPixels(list, *r.thermal);
  const std::string text = test::ReadBytes(list);
  // x from 0; y from 0 at the top row as shown, the last FITS row.
  const std::string line =
      "P " + std::to_string(kHotX) + " " + std::to_string(kHeight - 1 - kHotY) + " H\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(MaskPathFor(list), dir_.File("hot_mask.fit"));
  EXPECT_TRUE(FileExists(dir_.File("hot_mask.fit")));
}

// The list's rule names each exposure compared once, and says when no real dark could be.
TEST(NonScalingListTest, TheRuleNamesEachExposureOnce) {
  test::ScratchDir dir;
  DarkCheck check;
  check.width = 4;
  check.height = 3;
  struct Case {
    std::vector<double> exposures;
    const char* rule;
  } cases[] = {
      {{30, 120, 120, 120}, "in a real dark of 30.0, 120.0 s\n"},
      {{}, "in a real dark (none could be compared)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    check.rows.clear();
    for (double t : c.exposures) {
      check.rows.emplace_back();
      check.rows.back().exposure = t;
    }
    const std::string list = dir.File("ns.lst");
    WriteNonScalingPixels(list, check);
    const std::string text = test::ReadBytes(list);
    EXPECT_NE(text.find("|real dark - synthetic dark| > 5.0 sigma " + std::string(c.rule)),
              std::string::npos)
        << text;
  }
}

// The counts above levels taken in the summary's own pass are those of CountAbove, for the
// levels in any order, repeated, below every value, and for none.
TEST(HotPixelsTest, CountsAboveLevelsInTheSummaryMatchCountAbove) {
  MasterGrid grid;
  grid.Reset(7, 13);
  std::mt19937 rng(5);
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 13; ++y) grid.Column(x)[y] = double(int(rng() % 400) - 50) / 4;
  grid.Column(3)[5] = NAN;
  const std::vector<std::vector<double>> cases = {
      {6, 12, 30, 60, 120, 300, 600, 1200},
      {60, 0, 60, -1},
      {},
      {-100, 0, 1, 2, 3, 5, 8, 13, 21, 34},
  };
  for (const std::vector<double>& levels : cases) {
    SCOPED_TRACE(levels.size());
    const MasterSummary m = SummarizeMaster(grid, HotRule{}, 0, &levels);
    EXPECT_EQ(m.rate_counts, CountAbove(grid, levels));
  }
}

TEST(HotPixelsTest, ListAndCountsByDarkCurrent) {
  // A thermal master of 60 s: dark currents 0, 0.5, 1, just above 1, 2 and 20 ADU/s.
  CalibrationState state;
  // LastX and LastY are the last indices, not sizes: 5 and 0 describe the 6 x 1 grids made below.
  state.LastX = 5;
  state.LastY = 0;
  state.DarkExposure = 60;
  state.BiasMaster.Reset(6, 1);
  state.ThermalMaster.Reset(6, 1);
  // Thermal values over 60 s. The pair 60 and 60.5 sits on and just above 1 ADU/s, which tests
  // that the comparison is strict.
  const double values[] = {0, 30, 60, 60.5, 120, 1200};
  for (int x = 0; x < 6; ++x) {
    state.BiasMaster.Column(x)[0] = 1000;
    state.ThermalMaster.Column(x)[0] = values[x];
  }
  struct Case {
    const char* what;
    HotRule rule;
    double exposure;
    std::vector<int32_t> hot_x;
  } cases[] = {
      {"above 1 ADU/s: 60 is not", {.rate = 1, .exposure = 60}, 60, {3, 4, 5}},
      {"above 10 ADU/s", {.rate = 10, .exposure = 60}, 60, {5}},
      {"a rate without an exposure lists nothing", {.rate = 1, .exposure = 0}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last row takes the exposure from the state as well as from the rule, because without a
    // time a rate cannot be turned into a threshold in ADU.
    state.DarkExposure = c.exposure;
    const MasterSummaries m = SummarizeMasters(state, c.rule);
    ASSERT_TRUE(m.thermal);
    std::vector<int32_t> xs;
    for (const PixelXY& p : m.thermal->hot) xs.push_back(p.x);
    EXPECT_EQ(xs, c.hot_x);
    EXPECT_EQ(m.thermal->hot_rate, c.rule.rate);
    // Zero here says that the list was made by rate, so a writer can tell the two kinds of rule
    // apart.
    EXPECT_EQ(m.thermal->hot_sigma, 0.0);
  }
  state.DarkExposure = 60;
  // A default rule lists no pixels, yet the counts for the fixed rates are still made.
  const MasterSummary t = *SummarizeMasters(state, HotRule{}).thermal;
  EXPECT_TRUE(t.hot.empty());
  ASSERT_EQ(t.count_rates, std::vector<double>(std::begin(kHotRates), std::end(kHotRates)));
  // Above 0.1 0.2 0.5 1 2 5 10 20 ADU/s, that is 6 12 30 60 120 300 600 1200 ADU.
  EXPECT_EQ(t.rate_counts, (std::vector<uint64_t>{5, 5, 4, 3, 1, 1, 1, 0}));
  // Thresholds may come unsorted, repeated or negative, and the counts return in the order asked.
  // Only greater values count: 60 leaves out the pixel at exactly 60, and 0 the one at exactly 0.
  EXPECT_EQ(CountAbove(state.ThermalMaster, {60, 0, 60, -1}), (std::vector<uint64_t>{3, 5, 3, 6}));
  // In the JSON report the rate's threshold is also given in the master's robust sigmas, the
  // key scripts read since lists were made by sigmas alone.
  RunReport r;
  r.thermal = SummarizeMasters(state, HotRule{.rate = 1, .exposure = 60}).thermal;
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r))["masters"]["thermal"];
  EXPECT_EQ(j["hot_list_rate"].get<double>(), 1.0);
  EXPECT_EQ(j["hot_list_threshold"].get<double>(), 60.0);
  // The next check divides by this sigma.
  EXPECT_GT(r.thermal->sigma, 0.0);
  EXPECT_DOUBLE_EQ(j["hot_list_sigma"].get<double>(),
                   (60.0 - r.thermal->median) / r.thermal->sigma);
  EXPECT_EQ(j["hot_list_pixels"], 3);
  // This test has no fixture directory, so it writes to gtest's temporary one and removes both the
  // list and its mask at the end.
  const std::string list = testing::TempDir() + "calibrella-rate.lst";
  WriteHotPixels(list, *SummarizeMasters(state, HotRule{.rate = 0.5, .exposure = 60}).thermal);
  EXPECT_TRUE(test::ReadBytes(list).find("dark current > 0.5 ADU/s, value > 30.000 ADU") !=
              std::string::npos);
  std::filesystem::remove(list);
  std::filesystem::remove(MaskPathFor(list));
}

// Parses the JSON instead of matching its text, so layout may change while names and values may
// not. Doubles are compared exactly, since reading back must not lose digits.
TEST_F(ReportRun, JsonReadsBackWithTheSameFigures) {
  const RunReport r = Run();
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  ASSERT_EQ(j["frames"].size(), 20u);
  const auto& leak = j["frames"][16];
  EXPECT_EQ(leak["kind"], "dark");
  EXPECT_EQ(leak["median"].get<double>(), 1860.0);
  EXPECT_TRUE(leak["outlier"].get<bool>());
  EXPECT_TRUE(leak["outlier_reason"].is_string());
  // The keys scripts can count on for each frame; renaming one breaks them even though the report
  // still parses.
  for (const char* key :
       {"file", "kind", "median", "sigma", "min", "max", "zeros", "saturated", "exposure",
        "exposure_keyword", "temperature", "temperature_keyword", "outlier"}) {
    EXPECT_TRUE(j["frames"][0].contains(key)) << key;
  }
  EXPECT_EQ(j["frames"][0]["exposure_keyword"], "EXPTIME");
  EXPECT_EQ(j["frames"][0]["outlier"], false);
  EXPECT_TRUE(j["masters"]["bias"].is_object());
  EXPECT_TRUE(j["masters"]["thermal"].is_object());
  EXPECT_EQ(j["masters"]["thermal"]["hot_pixels_5sigma"], 1);
  ASSERT_EQ(j["darks"].size(), 3u);
  EXPECT_EQ(j["darks"][2]["time"], 3000);
  EXPECT_EQ(j["darks"][2]["scale"].get<double>(), 50.0);
  EXPECT_EQ(j["darks"][2]["clamped_low"], 1);
  EXPECT_EQ(j["darks"][2]["clamped_high"], 1);
  EXPECT_EQ(j["darks"][2]["extrapolated"], true);
  EXPECT_EQ(j["set"]["temperature_max"].get<double>(), -9.5);
}

// The page must open from any folder and without a network: the thumbnails are embedded as base64
// and the charts are inline SVG. The SVG namespace is only an identifier that browsers do not
// load, which is why it is allowed.
TEST_F(ReportRun, PageIsOneSelfContainedFile) {
  const std::string html = ReportHtml(Run());
  EXPECT_EQ(html.find("http://"),
            html.find("http://www.w3.org/2000/svg"));  // only the SVG namespace
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("entrada de luz"), std::string::npos);
  // No DATE-OBS in the frames: no chart over the night.
  EXPECT_EQ(html.find("Temperatura del sensor en la noche"), std::string::npos);
}

TEST_F(CalibTest, RowsHandedOverInAnyOrderGiveWhatWholeFramesGive) {
  // Five bias frames of 1024 x 1031: past the sizes where the read noise and the masters'
  // places sample every second and every fifth pixel. One collector is handed the whole
  // frames, the other their rows, in bands of 16 rows, shuffled, by two workers, the first
  // four frames two by two and the fifth alone, as a stage that reads streams hands them.
  constexpr int kW = 1024, kH = 1031;
  std::mt19937 rng(11);
  ReportCollector whole, rows;
  whole.KeepSamples();
  rows.KeepSamples();
  whole.KeepDigests();
  rows.KeepDigests();
  ASSERT_EQ(rows.RowsBegin(true, 5, 2, kW, kH), 2u);
  std::vector<std::vector<uint16_t>> frames(5, std::vector<uint16_t>(size_t(kW) * kH));
  for (int i = 0; i < 5; ++i) {
    for (size_t p = 0; p < frames[i].size(); ++p) {
      uint16_t v = uint16_t(1000 + rng() % 17);
      if (rng() % 4000 == 0) v = uint16_t(5000 + rng() % 9000);  // hot and cosmic
      frames[i][p] = v;
    }
    const std::string path = dir_.File("b" + std::to_string(i) + ".fit");
    test::WriteFrame(path, kW, kH, frames[i], "0", "-10");
    TPlaca frame(nullptr);
    ASSERT_TRUE(frame.LoadFits(path));
    whole.FrameStacked(true, path, frame);
    EXPECT_EQ(whole.Frames().back().pixel_digest, PixelDigestOf(frame));
    ASSERT_TRUE(frame.LoadFitsHeader(path));
    rows.FrameStacked(true, path, frame);
  }
  // The rows as the files hold them: v - 32768, big-endian.
  std::vector<std::vector<unsigned char>> bytes(5, std::vector<unsigned char>(size_t(kW) * kH * 2));
  for (int i = 0; i < 5; ++i)
    for (size_t p = 0; p < frames[i].size(); ++p) {
      const uint16_t stored = frames[i][p] ^ 0x8000;
      bytes[i][2 * p] = uint8_t(stored >> 8);
      bytes[i][2 * p + 1] = uint8_t(stored & 0xFF);
    }
  std::vector<uint32_t> bands;
  for (uint32_t y0 = 0; y0 < kH; y0 += 16) bands.push_back(y0);
  std::shuffle(bands.begin(), bands.end(), rng);
  const uint16_t offsets[2] = {32768, 32768};
  for (size_t b = 0; b < bands.size(); ++b) {
    const uint32_t y0 = bands[b], n = std::min<uint32_t>(16, kH - y0);
    const size_t at = size_t(y0) * kW * 2;
    const unsigned char* pair[2] = {bytes[0].data() + at, bytes[1].data() + at};
    const unsigned char* next[2] = {bytes[2].data() + at, bytes[3].data() + at};
    const unsigned char* alone[1] = {bytes[4].data() + at};
    rows.RowsRead(b % 2, 0, 2, y0, n, pair, offsets);
    rows.RowsRead((b + 1) % 2, 4, 1, y0, n, alone, offsets);
    rows.RowsRead(b % 2, 2, 2, y0, n, next, offsets);
  }
  rows.RowsEnd(true);
  ASSERT_EQ(rows.Frames().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const FrameStats &a = rows.Frames()[i].stats, &b = whole.Frames()[i].stats;
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.median, b.median);
    EXPECT_EQ(a.sigma, b.sigma);
    EXPECT_EQ(a.smooth_sigma, b.smooth_sigma);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.stddev, b.stddev);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(rows.Samples()[i], whole.Samples()[i]);
    // The pixel digest for finding frames given twice, whatever order the bands came in.
    ASSERT_TRUE(rows.Frames()[i].pixel_digest.has_value());
    EXPECT_EQ(rows.Frames()[i].pixel_digest, whole.Frames()[i].pixel_digest);
  }
  EXPECT_EQ(rows.PairNoise(), whole.PairNoise());
  ASSERT_EQ(whole.PairNoise().size(), 2u);
  // The stack's two largest values at every pixel and the frames that hold them.
  const StackPeaks *a = rows.Peaks(true), *b = whole.Peaks(true);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->frames, 5u);
  EXPECT_EQ(a->frames, b->frames);
  EXPECT_EQ(Values(a->first), Values(b->first));
  EXPECT_EQ(Values(a->second), Values(b->second));
  EXPECT_EQ(Values(a->holder1), Values(b->holder1));
  EXPECT_EQ(Values(a->holder2), Values(b->holder2));
}

// The holders of the stack's peaks as a plain search over the frames finds them, whatever
// width the number of frames asks for: chosen at the start, or widened as frames come.
TEST(StackPeaksTest, HoldersOfEveryWidthMatchAPlainSearch) {
  constexpr size_t kPixels = 37;
  for (const size_t frames : {5, 255, 256, 300, 65536}) {
    for (const bool known : {true, false}) {
      SCOPED_TRACE(testing::Message() << frames << (known ? " known" : " widened"));
      std::mt19937 rng{uint32_t(frames)};
      StackPeaks peaks;
      peaks.Reset(kPixels, 3, known ? frames : 1);
      std::vector<uint16_t> a(kPixels, 0), b(kPixels, 0);
      std::vector<uint32_t> h1(kPixels, UINT32_MAX), h2(kPixels, UINT32_MAX);
      std::vector<uint16_t> v(kPixels);
      for (size_t f = 0; f < frames; ++f) {
        // Few distinct values, so that ties between frames are common.
        for (uint16_t& x : v) x = uint16_t(rng() % 9 == 0 ? 20 + rng() % 4 : rng() % 3);
        peaks.Add(v.data(), kPixels, 0, uint32_t(3 + f));
        // The two largest values; of equal values, the earlier frame's.
        for (size_t i = 0; i < kPixels; ++i) {
          if (v[i] > a[i] || h1[i] == UINT32_MAX) {
            b[i] = a[i], h2[i] = h1[i], a[i] = v[i], h1[i] = uint32_t(3 + f);
          } else if (v[i] > b[i] || h2[i] == UINT32_MAX) {
            b[i] = v[i], h2[i] = uint32_t(3 + f);
          }
        }
      }
      EXPECT_EQ(Values(peaks.first), a);
      EXPECT_EQ(Values(peaks.second), b);
      for (size_t i = 0; i < kPixels; ++i) {
        EXPECT_EQ(peaks.Holder1(i), h1[i]) << i;
        EXPECT_EQ(peaks.Holder2(i), h2[i]) << i;
      }
    }
  }
}

TEST_F(CalibTest, RunWithFindingsStillDescribesEveryFrame) {
  CalibrationInputs in = GoodInputs();
  // The run ends with findings before any frame reaches the collector, as the empty list below
  // shows. The test then reads the frames through the collector itself, so the report can still
  // describe them.
  in.base_name = "";  // a finding: nothing is stacked
  ReportCollector collector;
  calib_.Observer = &collector;
  ASSERT_EQ(calib_.Proceso(in, sink_, [] {}), Calibration::Outcome::kFindings);
  EXPECT_TRUE(collector.Frames().empty());
  for (const std::string& p : in.bias) collector.ReadFrame(true, p);
  // A file that cannot be read still gets a record, marked as unread and as an outlier, so it is
  // not silently dropped from the table.
  collector.ReadFrame(false, dir_.File("missing.fit"));
  // Empty summaries stand for masters that were never made; in the JSON they become null rather
  // than zeros, as does the median of the unread frame.
  const RunReport r = BuildReport(collector, calib_, {}, kStoppedByFindingsText);
  ASSERT_EQ(r.frames.size(), 11u);
  EXPECT_DOUBLE_EQ(r.frames[0].stats.median, 1000.0);
  EXPECT_FALSE(r.frames[10].read);
  EXPECT_TRUE(r.frames[10].outlier);
  EXPECT_FALSE(r.findings.empty());
  EXPECT_FALSE(r.bias.has_value());
  const nlohmann::json j = nlohmann::json::parse(ReportJson(r));
  EXPECT_TRUE(j["frames"][10]["median"].is_null());
  EXPECT_TRUE(j["masters"]["bias"].is_null());
}

// ---- Provenance cards ----

TEST(ProvenanceTest, EachSaveCarriesOnlyItsOwnHistory) {
  // One frame object is reused for two saves, as in a series of darks. The second call has to
  // replace the cards of the first, or the history would grow with each time; the equal header
  // size shows that it does. Cards written by others stay.
  TPlaca frame(nullptr);
  frame.Header = {MakeCard("EXPTIME", "60", ""), MakeCard("DARKTIME", "60.0", ""),
                  test::TextCard("HISTORY taken by the camera")};
  const ProvenanceInfo info{12, 11, 60.0, "1.0.0"};
  ApplyProvenance(frame, info, 5, 5.0 / 60.0);
  const size_t after_first = frame.Header.size();
  // Scale 300 / 60 = 5, longer than the darks' exposure, so this save must say it is extrapolated
  // while the first, at 5 s, need not.
  ApplyProvenance(frame, info, 300, 5.0);
  EXPECT_EQ(frame.Header.size(), after_first);
  EXPECT_EQ(frame.GetKey("NCOMBINE"), "11");
  EXPECT_EQ(frame.GetKey("DARKTIME"), "300.00");
  EXPECT_EQ(frame.GetKey("EXPOINUS"), "");  // not in the template: not added
  int ours = 0;
  bool camera_kept = false;
  std::string text;
  for (const Card& c : frame.Header) {
    // Whole cards are joined with their prefix and padding, so a phrase searched for below is
    // found only if it lies within a single card.
    if (c.starts_with("HISTORY Calibrella:")) ++ours, text += c;
    if (c.starts_with("HISTORY taken by the camera")) camera_kept = true;
    EXPECT_EQ(c.size(), kCardSize);
  }
  EXPECT_TRUE(camera_kept);
  EXPECT_GT(ours, 3);
  EXPECT_NE(text.find("exposure t 300 s"), std::string::npos);
  EXPECT_NE(text.find("extrapolated"), std::string::npos);
  EXPECT_EQ(text.find("exposure t 5 s"), std::string::npos);
}

// The exposure is given in seconds and written as whole microseconds: 1200 x 1000000.
TEST(ProvenanceTest, ExpoinusInMicroseconds) {
  TPlaca frame(nullptr);
  frame.Header = {MakeCard("EXPOINUS", "60000000", "")};
  ApplyProvenance(frame, ProvenanceInfo{10, 10, 60.0, "1.0.0"}, 1200, 20.0);
  EXPECT_EQ(frame.GetKey("EXPOINUS"), "1200000000");
}

TEST(ProvenanceTest, TimesCarryTheirUnitInTheComment) {
  // The dark series has set EXPTIME and EXPOSURE to t with its own comment.
  TPlaca frame(nullptr);
  frame.Header = {MakeCard("EXPTIME", "7200.00", "Actualizado por Calibrella"),
                  MakeCard("EXPOSURE", "7200.00", "Actualizado por Calibrella"),
                  MakeCard("DARKTIME", "60.0", "[s] dark time"),
                  MakeCard("EXPOINUS", "60000000", "")};
  ApplyProvenance(frame, ProvenanceInfo{10, 10, 60.0, "1.0.0"}, 7200, 120.0);
  // DeepSkyStacker reads an EXPTIME above 3600 as milliseconds unless its comment says
  // "in seconds".
  EXPECT_EQ(frame.Header[0], MakeCard("EXPTIME", "7200.00", "exposure time in seconds"));
  // The cards keep their places in the header and only their value and comment change, so each is
  // checked by its index.
  EXPECT_EQ(frame.Header[1], MakeCard("EXPOSURE", "7200.00", "exposure time in seconds"));
  EXPECT_EQ(frame.Header[2], MakeCard("DARKTIME", "7200.00", "dark time in seconds"));
  // 7200 s is 7200000000 microseconds, more than 32 bits can hold, so the product needs a wider
  // type.
  EXPECT_EQ(frame.Header[3], MakeCard("EXPOINUS", "7200000000", "exposure time in microseconds"));
}

TEST(ProvenanceTest, HistoryBreaksBetweenWords) {
  TPlaca frame(nullptr);
  ApplyProvenance(frame, ProvenanceInfo{10, 10, 60.0, "1.0.0"}, 5, 5.0 / 60.0);
  std::string words;
  for (const Card& c : frame.Header) {
    if (!c.starts_with("HISTORY Calibrella: ")) continue;
    // 20 is the length of the prefix tested above. After the padding is dropped, the cards are
    // joined by one space each, so a word cut between two cards would show a gap and the sentence
    // below would not be found.
    std::string text = c.substr(20);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    words += text + " ";
  }
  EXPECT_NE(words.find(" masters: per-pixel mean of N-4 values after dropping 2 low and 2 high "),
            std::string::npos)
      << words;
}

// ---- PNG ----

TEST(NumberText, EveryDoubleIsWrittenAsItsValue) {
  // FixedText uses plain decimals below 1e15 and the exponent form from there on, so its length
  // stays bounded whatever the value. A negative number that rounds to zero loses its sign, and
  // NaN and the infinities have fixed words.
  struct Case {
    double value;
    int decimals;
    const char* fixed;
  } cases[] = {
      {123.456, 2, "123.46"},
      {-0.0001, 2, "0.00"},  // no "-0.00"
      {1e14, 1, "100000000000000.0"},
      {1e15, 3, "1e+15"},  // from here on with an exponent, never hundreds of digits
      {-1e61, 2, "-1e+61"},
      {1e300, 2, "1e+300"},
      {1.7976931348623157e308, 0, "1.7976931348623157e+308"},
      {1e-300, 3, "0.000"},
      {std::nan(""), 2, "NaN"},
      {HUGE_VAL, 2, "Inf"},
      {-HUGE_VAL, 2, "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed);
    EXPECT_EQ(FixedText(c.value, c.decimals), c.fixed);
  }
  // ShortestText keeps a decimal point on whole numbers but, unlike FixedText, does not round
  // small values away to zero.
  EXPECT_EQ(ShortestText(60), "60.0");
  EXPECT_EQ(ShortestText(1e-300), "1e-300");
  EXPECT_EQ(ShortestText(-HUGE_VAL), "-Inf");
}

TEST(NumberText, TheFuzzersSeedsHoldTheirCheck) {
  // Goes three levels up from this source file to the project's root. The test therefore needs the
  // source tree at run time, at the path __FILE__ was compiled with.
  const std::filesystem::path seeds =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" /
      "corpus" / "numfmt";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().string());
    try {
      fuzz::CheckNumberFormat(test::ReadBytes(entry.path()));
    } catch (const fuzz::FormatBroken& e) {
      ADD_FAILURE() << e.what();
    }
    ++count;
  }
  // An empty folder would otherwise pass without checking anything.
  EXPECT_GT(count, 0u) << "no seeds under " << seeds;
}

// A threshold near the top of the double range goes through every writer: list, mask header, page
// and JSON. The expected sum equals 1e300 times the robust sigma of about 2.471; the median is far
// too small to change a double of that size.
TEST_F(ReportRun, AHugeThresholdIsWrittenAsItsNumberEverywhere) {
  const RunReport r = Run(1e300);
  ASSERT_TRUE(r.thermal);
  const std::string list = dir_.File("hot.lst");
  WriteHotPixels(list, *r.thermal);
  const std::string text = test::ReadBytes(list);
  EXPECT_NE(text.find("median + 1e+300 x robust sigma = 2.4710000000001126e+300 ADU"),
            std::string::npos)
      << text;
  const std::string mask = test::ReadBytes(dir_.File("hot_mask.fit"));
  EXPECT_NE(mask.find("HISTORY"), std::string::npos);
  // Only the first 2880 bytes of the mask are checked, one FITS header block, since pixel data is
  // binary. The bytes are compared as unsigned because those of UTF-8 sequences would be negative
  // in a signed char and fail the test.
  for (const std::string& page : {text, ReportHtml(r), ReportJson(r), mask.substr(0, 2880)}) {
    // Printable text only (the page's own UTF-8 aside): no byte of memory that is not a number.
    for (const char c : page)
      ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
  }
}

// The page is UTF-8, so each byte that is not part of a valid sequence becomes one U+FFFD: two for
// ff fe, and two for the sequence missing its last byte. Valid names pass through unchanged.
TEST(ReportPage, NamesThatAreNotUtf8AreShownWithTheReplacementCharacter) {
  RunReport r;
  FrameRecord f;
  f.file = "bias\xff\xfe_1.fit";  // a Latin-1 name from a Linux file system
  r.frames.push_back(f);
  f.file = "dark_\xc3\xb1.fit";  // UTF-8 stays as it is
  f.is_bias = false;
  r.frames.push_back(f);
  r.findings.push_back("cut \xe2\x82");  // a sequence cut short
  r.set.read_noise = 7.5;
  // A single pair also checks the Spanish singular, par instead of pares.
  r.set.read_noise_pairs = 1;
  const std::string html = ReportHtml(r);
  EXPECT_NE(html.find("bias\xef\xbf\xbd\xef\xbf\xbd_1.fit"), std::string::npos);
  EXPECT_NE(html.find("dark_\xc3\xb1.fit"), std::string::npos);
  EXPECT_NE(html.find("cut \xef\xbf\xbd\xef\xbf\xbd"), std::string::npos);
  EXPECT_NE(html.find(" · 1 par<"), std::string::npos);
  EXPECT_EQ(html.find("1 pares"), std::string::npos);
}

// A legend too long for the title's row goes on rows of its own under the title, and the
// plot moves down by them; one that fits stays beside the title.
TEST(ReportPage, ALegendThatWouldRunIntoTheTitleTakesRowsOfItsOwn) {
  std::vector<page::Series> series;
  for (int k = 0; k < 6; ++k)
    series.push_back({std::to_string(-30 + 10 * k) + ".0 °C",
                      "#00000" + std::to_string(k),
                      {10, 300},
                      {1, 2 + double(k)},
                      {},
                      {}});
  const std::string wide = page::Chart("Nivel de dark contra exposición", "t", "ADU", series);
  EXPECT_NE(wide.find("viewBox=\"0 0 560 244\""), std::string::npos) << wide;
  EXPECT_NE(wide.find("<text x=\"546\" y=\"15\" text-anchor=\"end\" fill=\"#000005\">"),
            std::string::npos);
  EXPECT_NE(wide.find("<text x=\"546\" y=\"29\" text-anchor=\"end\""), std::string::npos) << wide;
  EXPECT_NE(wide.find("<rect x=\"74\" y=\"38\""), std::string::npos);
  series.resize(2);
  const std::string narrow = page::Chart("Nivel de dark contra exposición", "t", "ADU", series);
  EXPECT_NE(narrow.find("viewBox=\"0 0 560 230\""), std::string::npos);
  EXPECT_EQ(narrow.find("y=\"29\""), std::string::npos);
}

// Checks the frame of the file by position: 8 bytes of signature, then the 4-byte length of the
// first chunk and its type at 12. The closing IEND chunk ends with its type and a 4-byte checksum,
// so the type starts 8 bytes from the end.
TEST(PngTest, SignatureHeaderAndBase64) {
  const std::string png = GreyPng({0, 128, 255, 7, 8, 9}, 3, 2);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  // Inputs of two, three and one bytes cover the three padding cases: one equals sign, none and
  // two.
  EXPECT_EQ(Base64("Ma"), "TWE=");
  EXPECT_EQ(Base64("Man"), "TWFu");
  EXPECT_EQ(Base64("M"), "TQ==");
}

}  // namespace
}  // namespace calibrella::report
