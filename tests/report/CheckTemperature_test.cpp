// The real darks' check at another temperature, on a generated camera whose bulk doubles its
// dark current every 5 °C and whose hot pixels every 8 °C: a camera model fitted from two
// temperatures predicts a real dark 10 °C warmer than the stack within the noise, hot pixels
// included; one doubling temperature for all pixels cannot follow the hot ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CalibTestSupport.h"
#include "CameraGen.h"
#include "analysis/DarkCheck.h"
#include "model/CameraModel.h"
#include "outputs/OutputPlan.h"

namespace calibrella::report {
namespace {

class QuietSink : public ProgressSink {
 public:
  void Status(const StatusEvent&) override {}
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CheckTemperature : public test::CalibTest {
 protected:
  void SetUp() override {
    camera_.width = 48;
    camera_.height = 32;
    camera_.temperatures = {-20, -10};
    camera_.exposures = {10, 60, 300};
    camera_.glow = 0;  // the stack's synthetic darks know no glow at t = 0
    camera_.bending_fraction = 0;
    camera_.hot_fraction = 0.03;
    truth_ = framegen::GenerateCamera(camera_, dir_.File("frames"));
    // The model from both temperatures, kept in its file as a window keeps it.
    std::vector<std::string> all = truth_.bias_files;
    all.insert(all.end(), truth_.dark_files.begin(), truth_.dark_files.end());
    QuietSink quiet;
    model::SaveCameraModel(model::FitCameraModel(model::SurveyFrames(all, quiet), {}, quiet),
                           dir_.File("camera.fits"));
    // The stack: the bias and the 60 s darks at -10 °C.
    for (const std::string& f : truth_.bias_files)
      if (Has(f, "bias_-10.0_")) in_.bias.push_back(f);
    for (const std::string& f : truth_.dark_files)
      if (Has(f, "dark_-10.0_60.0s_")) in_.darks.push_back(f);
    in_.times = {"60"};
    in_.base_name = "dk";
    in_.minimum_count = false;
    ASSERT_EQ(calib_.Proceso(in_, sink_, [] {}), Calibration::Outcome::kFinished);
  }

  framegen::CameraSettings camera_;
  framegen::CameraTruth truth_;
  CalibrationInputs in_;
};

TEST_F(CheckTemperature, TheModelsTermPredictsADarkAtAnotherTemperatureHotPixelsIncluded) {
  // Real darks no fit has seen: 300 s at 0 °C (10 °C above the stack, beyond the model's
  // temperatures) and at -15 °C (between them).
  std::vector<std::string> real;
  for (double temperature : {0.0, -15.0}) {
    real.push_back(dir_.File("real_" + std::to_string(int(temperature)) + ".fit"));
    framegen::WriteCameraFrame(camera_, truth_, 300, temperature, 21, real.back());
  }
  struct Case {
    const char* name;
    OutputOptions options;
    bool within;  // every real dark within the noise
  };
  Case cases[] = {{"the camera model", {}, true}, {"one Td for all", {}, false}};
  cases[0].options.check_model = dir_.File("camera.fits");
  cases[1].options.check_doubling_temperature = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TemperatureTerm> term = CheckTemperatureTerm(c.options, calib_.State);
    ASSERT_TRUE(term);
    const DarkCheck check = CheckRealDarks(calib_.State, in_, real, {}, &*term);
    EXPECT_TRUE(check.skipped.empty());
    ASSERT_EQ(check.rows.size(), 2u);
    for (const DarkCheckRow& row : check.rows) {
      SCOPED_TRACE(row.verdict);
      ASSERT_TRUE(row.temperature_factor);
      // The bulk's factor: 2^(ΔT / 5) for ΔT from the stack's mean temperature (the model's
      // Td is fitted, within 0.1 °C).
      EXPECT_NEAR(*row.temperature_factor / std::exp2(*row.temperature_delta / 5), 1, 0.02);
      // The bias moves 2 ADU/°C: the model's bias follows it between its bias temperatures;
      // one Td given knows nothing of the bias.
      if (c.within) EXPECT_LT(std::fabs(row.median_offset), 0.5 * *row.predicted_sigma);
      EXPECT_NEAR(row.sigma / *row.predicted_sigma, 1.0, 0.15);
      // Hot pixels double every 8 °C: only the model's term scales them right.
      const double hot_truth = std::exp2(*row.temperature_delta / 8 - *row.temperature_delta / 5);
      EXPECT_NEAR(*row.hot_scale, c.within ? 1.0 : hot_truth, 0.05);
      EXPECT_EQ(row.within_noise && row.hot_below < 3 && row.non_scaling < 10, c.within);
    }
  }
}

TEST_F(CheckTemperature, AModelOfAnotherSizeIsNotUsedAndSaysSo) {
  framegen::CameraSettings other = camera_;
  other.width = 40;
  const framegen::CameraTruth small = framegen::GenerateCamera(other, dir_.File("small"));
  std::vector<std::string> all = small.bias_files;
  all.insert(all.end(), small.dark_files.begin(), small.dark_files.end());
  QuietSink quiet;
  model::SaveCameraModel(model::FitCameraModel(model::SurveyFrames(all, quiet), {}, quiet),
                         dir_.File("small.fits"));
  OutputOptions options;
  options.check_model = dir_.File("small.fits");
  std::vector<std::string> notes;
  EXPECT_FALSE(CheckTemperatureTerm(options, calib_.State,
                                    [&](const std::string& n) { notes.push_back(n); }));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(Has(notes[0], "mide 40 × 32 píxeles; los masters, 48 × 32")) << notes[0];
}

}  // namespace
}  // namespace calibrella::report
