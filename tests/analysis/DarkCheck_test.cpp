// Real darks against the synthetic darks of their exposures, on generated cameras whose
// truth is known: a linear camera is within the noise at every exposure; amplifier glow
// that grows faster than t, a bias that moves once the shutter time is not zero, warm
// pixels that saturate and a colder real dark are each found and named in the verdict;
// darks that do not fit are skipped with their reason.
#include "analysis/DarkCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "CalibTestSupport.h"
#include "analysis/FrameStats.h"
#include "analysis/Texts.h"
#include "platform/Parallel.h"

namespace calibrella::report {
namespace {

using test::CalibTest;

// A sensor with a known truth. Gain 1 e-/ADU: a signal of s ADU has a shot noise of
// sqrt(s). Every 50th pixel is hot (5 to 50 ADU/s); the saturating warm pixels run at
// 200 ADU/s into a full well of 20000 ADU.
struct Camera {
  double rate = 0.5;       // ADU/s of an ordinary pixel
  double read_noise = 6;   // ADU
  double glow = 0;         // ADU at 60 s in the top-left corner as shown, growing as t^2
  double bias_jump = 0;    // ADU more in every exposed frame than in the bias frames
  int saturating = 0;      // warm pixels that reach the full well
  double real_factor = 1;  // dark current of the real darks against the stack's
  std::string real_temp = "-10.0";
  double gain = 1;         // e-/ADU: a signal of s ADU has a shot noise of sqrt(s / gain)
  bool noiseless = false;  // neither read noise nor shot noise
  double ramp = 0;         // ADU added to the real darks, from 0 at x = 0 to this at the last x
  bool warm = false;       // every 13th pixel a warm one, near the hot threshold at 300 s
  // The stack's darks' temperatures, in turn (the first of them for all when empty).
  std::vector<std::string> stack_temps;
  std::vector<std::string> extra_cards;  // in every frame's header
  // The bias list is one bias frame five times: four times by its name, once as a copy.
  bool one_bias = false;
  // The real darks' hot pixels this many pixels along from the stack's, as another camera's.
  int real_hot_shift = 0;
  int side = 128;  // pixels a side
};

constexpr int kSide = 128;
constexpr double kFullWell = 20000;

bool Saturating(const Camera& c, int x, int y) {
  for (int k = 0; k < c.saturating; ++k)
    if (x == 40 + 5 * k && y == 30 + 3 * k) return true;
  return false;
}

// real: a real dark to compare, with the camera's ramp.
std::vector<uint16_t> Exposure(const Camera& c, double t, double factor, uint64_t seed,
                               bool real = false) {
  std::mt19937_64 rng(seed);
  auto uniform = [&] { return (double(rng() >> 11) + 0.5) * 0x1.0p-53; };
  const int side = c.side;
  std::vector<uint16_t> pixels(size_t(side) * size_t(side));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int index = y * side + x;
      double rate = c.rate;
      if (c.warm && index % 13 == 3) rate = c.rate + 0.25;
      if ((index + (real ? c.real_hot_shift : 0)) % 50 == 7) rate = 5 + double((index * 37) % 46);
      double dark = rate * factor * t;
      if (Saturating(c, x, y)) dark = std::min(200 * factor * t, kFullWell);
      // The glow fills a triangle at the first columns of the last FITS rows.
      const int corner = x + (side - 1 - y);
      if (corner < 32) dark += c.glow * (t / 60) * (t / 60) * (1 - corner / 32.0);
      const double level = 1000 + (x * 7 + y * 3) % 11 + (t > 0 ? c.bias_jump : 0) + dark +
                           (real ? c.ramp * x / (side - 1) : 0);
      const double sigma = c.noiseless ? 0 : std::sqrt(c.read_noise * c.read_noise + dark / c.gain);
      // Box-Muller from a generator whose sequence the standard fixes.
      const double gauss =
          std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
      pixels[size_t(index)] = uint16_t(std::clamp(std::lround(level + sigma * gauss), 0L, 65535L));
    }
  }
  return pixels;
}

class DarkCheckTest : public CalibTest {
 protected:
  // Stacks 12 bias and 12 darks of 60 s of the camera, writes its real darks of the given
  // times and compares them.
  DarkCheck Check(const Camera& camera, const std::vector<int>& times = {10, 30, 150, 300},
                  const TemperatureTerm* term = nullptr) {
    in_.base_name = "dk";
    in_.times = {"60"};
    for (int i = 0; i < 12; ++i) {
      const std::string temp = camera.stack_temps.empty()
                                   ? "-10.0"
                                   : camera.stack_temps[size_t(i) % camera.stack_temps.size()];
      in_.bias.push_back(Write("bias" + std::to_string(i), camera, 0, 1, "0", "-10.0", 100 + i));
      in_.darks.push_back(Write("dark" + std::to_string(i), camera, 60, 1, "60", temp, 200 + i));
    }
    if (camera.one_bias) {
      const std::string copy = dir_.File("bias_copy.fit");
      std::filesystem::copy_file(test::PathOf(in_.bias[0]), test::PathOf(copy));
      in_.bias = {in_.bias[0], in_.bias[0], copy, in_.bias[0], in_.bias[0]};
      in_.minimum_count = false;
    }
    EXPECT_EQ(calib_.Proceso(in_, sink_, [] {}), Calibration::Outcome::kFinished);
    std::vector<std::string> real;
    for (int t : times)
      real.push_back(Write("real" + std::to_string(t), camera, t, camera.real_factor,
                           std::to_string(t), camera.real_temp, 300 + uint64_t(t), true));
    return CheckRealDarks(calib_.State, in_, real, {}, term);
  }
  std::string Write(const std::string& name, const Camera& c, double t, double factor,
                    const std::string& exptime, const std::string& temp, uint64_t seed,
                    bool real = false) {
    const std::string path = dir_.File(name + ".fit");
    std::vector<std::string> cards = c.extra_cards;
    // Noiseless frames of one kind differ by their headers alone, as a camera's do.
    if (c.noiseless)
      cards.push_back(test::RawCard("DATE-OBS", "'2026-01-0" + std::to_string(seed % 7 + 1) +
                                                    "T20:" + std::to_string(10 + seed % 50) +
                                                    ":00'"));
    test::WriteFrame(path, c.side, c.side, Exposure(c, t, factor, seed, real), exptime, temp,
                     cards);
    return path;
  }
  const DarkCheckRow& Row(const DarkCheck& check, double t) {
    for (const DarkCheckRow& row : check.rows)
      if (row.exposure == t) return row;
    ADD_FAILURE() << "no row for " << t;
    return check.rows.front();
  }

  CalibrationInputs in_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(DarkCheckTest, ALinearCameraIsWithinTheNoiseAtEveryExposure) {
  const DarkCheck check = Check(Camera{});
  ASSERT_EQ(check.rows.size(), 4u);
  EXPECT_TRUE(check.skipped.empty());
  // The noise measured on the stack's pairs and the gain that follows from it.
  EXPECT_NEAR(*check.bias_noise, 6.0, 0.3);
  EXPECT_NEAR(*check.dark_noise, std::sqrt(36.0 + 30.0), 0.3);
  EXPECT_NEAR(*check.gain, 1.0, 0.2);
  EXPECT_NEAR(*check.fit_slope / check.thermal_rate, 1.0, 0.01);
  EXPECT_NEAR(*check.fit_intercept, 0.0, 0.5);
  for (const DarkCheckRow& row : check.rows) {
    SCOPED_TRACE(row.verdict);
    EXPECT_TRUE(row.within_noise);
    EXPECT_TRUE(Has(row.verdict, "dentro del ruido"));
    // What noise predicts is what the difference shows.
    EXPECT_NEAR(row.sigma / *row.predicted_sigma, 1.0, 0.08);
    EXPECT_LT(std::fabs(row.median_offset), 1.0);
    EXPECT_GE(*row.recall, 0.85);
    EXPECT_GE(*row.precision, 0.85);
    EXPECT_NEAR(*row.hot_scale, 1.0, 0.05);
    EXPECT_EQ(row.blocks_off, 0u);
    EXPECT_LT(row.non_scaling, 5u);
  }
  // Shortest exposure first, whatever the order given.
  EXPECT_EQ(check.rows.front().exposure, 10);
  EXPECT_EQ(check.rows.back().exposure, 300);
}

TEST_F(DarkCheckTest, GlowThatGrowsFasterThanTIsFoundInItsCorner) {
  Camera camera;
  camera.glow = 40;
  const DarkCheck check = Check(camera);
  // At 10 s the glow is a few ADU, within the noise.
  EXPECT_TRUE(Row(check, 10).within_noise);
  for (double t : {150.0, 300.0}) {
    const DarkCheckRow& row = Row(check, t);
    SCOPED_TRACE(row.verdict);
    EXPECT_FALSE(row.within_noise);
    EXPECT_TRUE(Has(row.verdict, "crece más deprisa que t")) << row.verdict;
    EXPECT_TRUE(Has(row.verdict, "arriba a la izquierda"));
    EXPECT_EQ(row.zone_x0, 0);
    EXPECT_EQ(row.zone_y0, 0);
    EXPECT_LT(row.zone_x1, kSide / 2);
    EXPECT_LT(row.zone_y1, kSide / 2);
    EXPECT_GT(row.zone_excess, 0);
  }
  // The rest of the frame is untouched: its median hardly moves.
  EXPECT_LE(std::fabs(Row(check, 300).median_offset), 1.0);
}

TEST_F(DarkCheckTest, ABiasThatMovesWithExposureIsToldFromTheDarkCurrent) {
  Camera camera;
  camera.bias_jump = 20;  // in the thermal master as 20 ADU per 60 s
  const DarkCheck check = Check(camera);
  for (double t : {10.0, 150.0, 300.0}) {
    const DarkCheckRow& row = Row(check, t);
    SCOPED_TRACE(row.verdict);
    EXPECT_FALSE(row.within_noise);
    EXPECT_NEAR(row.median_offset, 20 - 20 * t / 60, 1.5);
    EXPECT_NEAR(*row.hot_scale, 1.0, 0.05);
    EXPECT_TRUE(Has(row.verdict, "es el bias, que cambia con la exposición"));
  }
  // The line over t keeps the jump as its intercept.
  EXPECT_NEAR(*check.fit_intercept, 20, 1.5);
}

TEST_F(DarkCheckTest, WarmPixelsThatSaturateAreNamedAndListed) {
  Camera camera;
  camera.saturating = 12;  // 12000 ADU at 60 s, 60000 predicted at 300 s, 20000 real
  const DarkCheck check = Check(camera);
  for (double t : {150.0, 300.0}) {
    const DarkCheckRow& row = Row(check, t);
    SCOPED_TRACE(row.verdict);
    EXPECT_GE(row.hot_below, 12u);
    EXPECT_TRUE(row.hot_saturate);
    EXPECT_NEAR(*row.hot_below_value, 1000 + kFullWell, 500);
    EXPECT_TRUE(Has(row.verdict, "píxeles calientes quedan por debajo de lo previsto: se saturan"));
    // The bulk of the frame still scales.
    EXPECT_TRUE(row.within_noise);
  }
  EXPECT_EQ(Row(check, 30).hot_below, 0u);
  // Every one of them is in the list of pixels that do not scale.
  for (int k = 0; k < 12; ++k) {
    const int x = 40 + 5 * k, y = 30 + 3 * k;
    EXPECT_TRUE(std::any_of(check.non_scaling.begin(), check.non_scaling.end(),
                            [&](const PixelXY& p) { return p.x == x && p.y == y; }))
        << x << "," << y;
  }
}

// Darks of another camera: their bulk may match the master's, their hot pixels do not.
TEST_F(DarkCheckTest, HotPixelsElsewhereThanTheMastersAreNamedOutsideTheNoise) {
  Camera camera;
  camera.real_hot_shift = 25;
  const DarkCheck check = Check(camera, {30, 300});
  ASSERT_EQ(check.rows.size(), 2u);
  for (const DarkCheckRow& row : check.rows) {
    SCOPED_TRACE(row.verdict);
    EXPECT_LT(*row.recall, 0.1);
    EXPECT_FALSE(row.within_noise);
    EXPECT_TRUE(
        Has(row.verdict,
            " s: fuera del ruido: los píxeles calientes no coinciden con los del master, como en "
            "darks de otra cámara o de otra configuración (de los " +
                std::to_string(row.hot_real) + " del dark real, "));
    EXPECT_FALSE(Has(row.verdict, "quedan por debajo de lo previsto"));
  }
}

TEST_F(DarkCheckTest, AColderRealDarkNamesTheTemperatureAsAPossibleCause) {
  Camera camera;
  camera.rate = 2;
  camera.real_factor = 0.9;  // less dark current, hot pixels included
  camera.real_temp = "-10.6";
  const DarkCheck check = Check(camera, {300});
  const DarkCheckRow& row = Row(check, 300);
  SCOPED_TRACE(row.verdict);
  EXPECT_NEAR(*row.temperature_delta, -0.6, 1e-9);
  EXPECT_NEAR(*row.hot_scale, 0.9, 0.05);
  EXPECT_TRUE(Has(row.verdict, "la corriente de oscuridad no es la del master"));
  EXPECT_TRUE(Has(row.verdict, "0.6 °C más frío que el stack"));
  EXPECT_TRUE(Has(row.verdict, "posible causa"));
}

// With a doubling temperature known, a real dark at another temperature is predicted at its
// own: within the noise when the camera doubles as said, out of it when it does not; a dark
// within the stack's tolerance is taken to its temperature too, and no longer names it as
// a possible cause.
TEST_F(DarkCheckTest, ADarkAtAnotherTemperatureIsPredictedThroughTheDoublingTemperature) {
  struct Case {
    const char* temp;  // the real dark's, the stack's being -10
    double td;         // the term's
    bool within;
  };
  const Case cases[] = {
      {"-4.0", 6, true},   // twice the stack's dark current
      {"-16.0", 6, true},  // half of it
      {"-10.6", 6, true},
      {"-4.0", 3, false},  // the term says four times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.temp) + " td " + std::to_string(c.td));
    Camera camera;
    camera.rate = 2;
    camera.real_temp = c.temp;
    const double delta = std::stod(c.temp) + 10;
    camera.real_factor = std::exp2(delta / 6);  // the camera doubles every 6 °C
    const TemperatureTerm term{[td = c.td](double d) { return std::exp2(d / td); },
                               "se duplica cada " + std::to_string(c.td)};
    const DarkCheck check = Check(camera, {150}, &term);
    in_ = {};
    ASSERT_TRUE(check.skipped.empty()) << check.skipped.front();
    ASSERT_EQ(check.rows.size(), 1u);
    const DarkCheckRow& row = check.rows[0];
    SCOPED_TRACE(row.verdict);
    EXPECT_EQ(check.temperature_basis, term.basis);
    ASSERT_TRUE(row.temperature_factor);
    EXPECT_NEAR(*row.temperature_factor, std::exp2(delta / c.td), 1e-12);
    EXPECT_EQ(row.within_noise, c.within);
    EXPECT_TRUE(Has(row.verdict, "predicho a " + FixedText(std::stod(c.temp), 2) + " °C"));
    EXPECT_FALSE(Has(row.verdict, "posible causa"));
    if (c.within) {
      EXPECT_NEAR(row.sigma / *row.predicted_sigma, 1.0, 0.1);
      EXPECT_LT(std::fabs(row.mean_offset), 1.0);
      EXPECT_NEAR(*row.hot_scale, 1.0, 0.05);
    }
    EXPECT_TRUE(Has(DarkCheckTable(check),
                    "\nA otra temperatura, la corriente de oscuridad " + term.basis + "\n"));
  }
}

TEST_F(DarkCheckTest, DarksThatDoNotFitAreSkippedWithTheirReason) {
  const Camera camera;
  const DarkCheck base = Check(camera, {});
  ASSERT_TRUE(base.rows.empty());
  const std::vector<uint16_t> small(64 * 64, 1000);
  test::WriteFrame(dir_.File("small.fit"), 64, 64, small, "30", "-10.0");
  test::WriteBytes(dir_.File("eight.fit"),
                   test::FitsBytes({test::RawCard("SIMPLE", "T"), test::RawCard("BITPIX", "8"),
                                    test::RawCard("NAXIS", "2"), test::RawCard("NAXIS1", "128"),
                                    test::RawCard("NAXIS2", "128")},
                                   {}));
  const std::string warm = Write("warm", camera, 30, 1, "30", "-8.5", 1);
  const std::string no_time = dir_.File("notime.fit");
  test::WriteFrame(no_time, kSide, kSide, Exposure(camera, 30, 1, 2), "", "-10.0");
  const std::string good = Write("good", camera, 30, 1, "30", "-10.0", 3);
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {dir_.File("missing.fit"), "no se puede leer (No se encuentra el fichero"},
      {dir_.File("small.fit"), "mide 64 × 64 píxeles; los masters, 128 × 128"},
      {dir_.File("eight.fit"), "no se puede leer (Solo se admiten FITS de 16 bits)"},
      {warm, "a -8.50 °C, a más de 1 °C de los darks del master (-10.00 °C)"},
      {no_time, "sin exposición válida"},
      {in_.darks[3], "es uno de los darks del master"},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.file);
  files.push_back(good);
  const DarkCheck check = CheckRealDarks(calib_.State, in_, files);
  ASSERT_EQ(check.skipped.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_TRUE(check.skipped[i].starts_with(cases[i].file + ": " + cases[i].reason))
        << check.skipped[i];
  }
  ASSERT_EQ(check.rows.size(), 1u);
  EXPECT_EQ(check.rows[0].file, good);
  EXPECT_FALSE(check.fit_slope);  // one exposure draws no line
  const std::string table = DarkCheckTable(check);
  EXPECT_TRUE(Has(table, "Sin comparar: " + dir_.File("small.fit") + ": mide 64"));
  EXPECT_TRUE(Has(table, check.rows[0].verdict + "\n"));
}

TEST_F(DarkCheckTest, ALightLeakIsAGradientWhereItRisesNeverTheBias) {
  Camera camera;
  camera.ramp = 200;  // 0 at the left edge, 200 ADU at the right one, in the real darks only
  const DarkCheck check = Check(camera, {10, 300});
  for (const DarkCheckRow& row : check.rows) {
    SCOPED_TRACE(row.verdict);
    EXPECT_TRUE(row.gradient);
    EXPECT_FALSE(row.within_noise);
    EXPECT_EQ(row.gradient_towards, "hacia la derecha");
    EXPECT_NEAR(row.gradient_low, 0, 3);
    EXPECT_NEAR(row.gradient_high, 200, 3);
    EXPECT_NEAR(row.gradient_x, 200.0 / (kSide - 1), 0.03);
    EXPECT_NEAR(row.gradient_y, 0, 0.03);
    EXPECT_TRUE(Has(row.verdict, "un gradiente que sube "));
    EXPECT_TRUE(Has(row.verdict, " ADU hacia la derecha (de "));
    EXPECT_TRUE(Has(row.verdict, "no está en el dark sintético; luz que entra o un resplandor"));
    EXPECT_FALSE(Has(row.verdict, "bias"));
    EXPECT_FALSE(Has(row.verdict, "todo el fotograma"));
    // Taken away, it leaves the noise: no zone, and the spread that was predicted.
    EXPECT_EQ(row.blocks_off, 0u);
    EXPECT_NEAR(row.sigma / *row.predicted_sigma, 1.0, 0.1);
    EXPECT_NEAR(*row.hot_scale, 1.0, 0.05);
  }
  // Light that came in is no dark signal: no line is drawn through it.
  EXPECT_FALSE(check.fit_slope);
}

TEST_F(DarkCheckTest, OneBiasGivenFiveTimesIsNamedAndLeftOutOfTheNoise) {
  Camera camera;
  camera.one_bias = true;
  camera.extra_cards = {test::RawCard("EGAIN", "1.0")};
  const DarkCheck check = Check(camera);
  ASSERT_EQ(check.duplicates.size(), 4u);
  EXPECT_EQ(check.duplicates[0], in_.bias[1] + " es el mismo fichero que " + in_.bias[0]);
  EXPECT_EQ(check.duplicates[1], in_.bias[2] + " tiene los mismos píxeles que " + in_.bias[0]);
  // No two distinct bias frames: the read noise is the darks' noise less their shot noise
  // at the headers' gain, and the master bias has one frame's noise.
  EXPECT_TRUE(check.bias_noise_from_gain);
  EXPECT_NEAR(*check.bias_noise, 6.0, 0.3);
  EXPECT_FALSE(check.gain);
  EXPECT_EQ(check.used_gain_source, "EGAIN");
  for (const DarkCheckRow& row : check.rows) {
    SCOPED_TRACE(row.verdict);
    EXPECT_NEAR(row.sigma / *row.predicted_sigma, 1.0, 0.05);
    EXPECT_TRUE(row.within_noise);
  }
  EXPECT_TRUE(Has(DarkCheckTable(check), check.duplicates[0]));
}

TEST_F(DarkCheckTest, TheTemperatureIsTakenAgainstTheStacksMean) {
  Camera camera;
  camera.stack_temps = {"-10.4", "-10.0", "-9.9", "-10.1"};  // mean -10.1, the first -10.4
  camera.real_temp = "-10.4";
  const DarkCheck check = Check(camera, {300});
  EXPECT_NEAR(*check.stack_temperature, -10.1, 1e-9);
  EXPECT_NEAR(*Row(check, 300).temperature_delta, -0.3, 1e-9);
  EXPECT_TRUE(Has(DarkCheckTable(check), "a -10.10 °C"));
}

TEST_F(DarkCheckTest, HotPixelsScaleByOneWhereTheyScale) {
  Camera camera;
  camera.warm = true;  // about 1300 pixels 75 ADU above the others at 300 s
  const DarkCheck check = Check(camera, {150, 300});
  for (const DarkCheckRow& row : check.rows) {
    SCOPED_TRACE(row.verdict);
    EXPECT_NEAR(*row.hot_scale, 1.0, 0.03);
    EXPECT_LT(row.hot_below, 3u);
    EXPECT_TRUE(row.within_noise);
  }
}

TEST_F(DarkCheckTest, ARealDarkEqualToTheSyntheticOneIsWithinTheNoise) {
  Camera camera;
  camera.noiseless = true;
  Check(camera, {});
  // The dark series' own 150 s file, compared with the synthetic dark of 150 s.
  in_.times = {"150"};
  ASSERT_EQ(calib_.Proceso(in_, sink_, [] {}), Calibration::Outcome::kFinished);
  const DarkCheck check = CheckRealDarks(calib_.State, in_, {dir_.File("dk_150.fit")});
  ASSERT_EQ(check.rows.size(), 1u) << (check.skipped.empty() ? "" : check.skipped[0]);
  const DarkCheckRow& row = check.rows[0];
  SCOPED_TRACE(row.verdict);
  EXPECT_EQ(*check.bias_noise, 0);
  EXPECT_EQ(*check.dark_noise, 0);
  EXPECT_FALSE(check.gain);
  EXPECT_EQ(row.sigma, 0);
  EXPECT_EQ(*row.predicted_sigma, 0);
  EXPECT_TRUE(row.within_noise);
  EXPECT_TRUE(Has(row.verdict, "dentro del ruido"));
  EXPECT_EQ(row.non_scaling, 0u);
}

// The photon-transfer gain is within 5 % of the camera's, or not given at all.
TEST_F(DarkCheckTest, ThePhotonTransferGainIsRightOrNotGiven) {
  struct Case {
    double rate, gain;
    bool given;
  };
  for (const Case c : {Case{2, 2, true}, Case{0.5, 1, true}, Case{0.02, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " ADU/s at " << c.gain << " e-/ADU");
    Camera camera;
    camera.rate = c.rate;
    camera.gain = c.gain;
    in_ = CalibrationInputs();
    const DarkCheck check = Check(camera, {30});
    EXPECT_EQ(check.gain.has_value(), c.given);
    if (check.gain) EXPECT_NEAR(*check.gain / c.gain, 1.0, 0.05);
    if (!c.given) EXPECT_EQ(check.used_gain_source, "");
  }
}

TEST_F(DarkCheckTest, WithoutMastersNothingIsCompared) {
  EXPECT_THROW(CheckRealDarks(calib_.State, in_, {dir_.File("x.fit")}), std::exception);
}

// The trimmed mean's variance against a simulation of normal values.
TEST(TrimmedMeanVarianceTest, AgreesWithSimulatedStacks) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  for (size_t n : {5u, 10u, 20u, 50u}) {
    double sum2 = 0;
    const int trials = 40000;
    std::vector<double> v(n);
    for (int k = 0; k < trials; ++k) {
      for (double& x : v) x = normal(rng);
      std::sort(v.begin(), v.end());
      double m = 0;
      for (size_t i = 2; i + 2 < n; ++i) m += v[i];
      m /= double(n - 4);
      sum2 += m * m;
    }
    SCOPED_TRACE(n);
    EXPECT_NEAR(TrimmedMeanVariance(n) / (sum2 / trials), 1.0, n == 5 ? 0.12 : 0.06);
  }
}

// The passes over a real dark are split over the processors by columns of the frame's
// blocks: every figure, the pixels that do not scale among them, is the same on one thread
// as on several, with a gradient taken away (a second pass) and a glow in one corner.
TEST_F(DarkCheckTest, EveryFigureIsTheSameOnOneThreadAsOnSeveral) {
  Camera camera;
  camera.side = 725;  // just over twice the pixels a thread is given at least
  camera.glow = 40;
  camera.saturating = 3;
  camera.ramp = 60;
  SetWorkers(1);
  const DarkCheck one = Check(camera, {30, 300});
  SetWorkers(4);
  const DarkCheck several =
      CheckRealDarks(calib_.State, in_, {dir_.File("real30.fit"), dir_.File("real300.fit")});
  SetWorkers(0);
  ASSERT_EQ(one.rows.size(), 2u);
  ASSERT_EQ(several.rows.size(), 2u);
  EXPECT_TRUE(one.rows[1].gradient);
  EXPECT_EQ(DarkCheckTable(one), DarkCheckTable(several));
  for (size_t i = 0; i < one.rows.size(); ++i) {
    const DarkCheckRow& a = one.rows[i];
    const DarkCheckRow& b = several.rows[i];
    SCOPED_TRACE(a.verdict);
    EXPECT_EQ(a.verdict, b.verdict);
    for (const auto& [x, y] : {std::pair{a.mean_offset, b.mean_offset},
                               {a.median_offset, b.median_offset},
                               {a.median_abs, b.median_abs},
                               {a.sigma, b.sigma},
                               {a.measured_level, b.measured_level},
                               {a.hot_scale.value_or(-1), b.hot_scale.value_or(-1)},
                               {a.hot_below_value.value_or(-1), b.hot_below_value.value_or(-1)},
                               {a.zone_excess, b.zone_excess},
                               {a.gradient_x, b.gradient_x},
                               {a.gradient_low, b.gradient_low},
                               {a.gradient_high, b.gradient_high}}) {
      EXPECT_EQ(x, y);
    }
    EXPECT_EQ(a.hot_real, b.hot_real);
    EXPECT_EQ(a.hot_synthetic, b.hot_synthetic);
    EXPECT_EQ(a.hot_both, b.hot_both);
    EXPECT_EQ(a.non_scaling, b.non_scaling);
    EXPECT_EQ(a.non_scaling_hot, b.non_scaling_hot);
    EXPECT_EQ(a.hot_below, b.hot_below);
    EXPECT_EQ(a.blocks_off, b.blocks_off);
    EXPECT_EQ(a.synthetic_clamped, b.synthetic_clamped);
  }
  ASSERT_EQ(one.non_scaling.size(), several.non_scaling.size());
  EXPECT_FALSE(one.non_scaling.empty());
  for (size_t i = 0; i < one.non_scaling.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(one.non_scaling[i].x, several.non_scaling[i].x);
    EXPECT_EQ(one.non_scaling[i].y, several.non_scaling[i].y);
  }
}

}  // namespace
}  // namespace calibrella::report
