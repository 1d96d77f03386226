#include "model/CameraModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CameraGen.h"
#include "Sha256.h"
#include "TestFiles.h"
#include "model/ModelPlanes.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace calibrella::model {
namespace {

class QuietSink : public ProgressSink {
 public:
  void Status(const StatusEvent&) override {}
};

std::vector<std::string> AllFiles(const framegen::CameraTruth& truth) {
  std::vector<std::string> files = truth.bias_files;
  files.insert(files.end(), truth.dark_files.begin(), truth.dark_files.end());
  return files;
}

DarkRequest At(double t, double temperature) {
  return {t, temperature, Shortest(t) + "@" + Fixed(temperature, 2)};
}

// Cameras of several temperatures: both doubling temperatures within 0.2 °C, the bending
// pixels found, and every real dark, left out, predicted within the noise (the one dark
// alone at its temperature through the doubling temperatures alone).
struct CameraCase {
  const char* name;
  std::vector<double> temperatures;
  std::vector<double> bias_temperatures;
  int32_t dark_count;
  double lone_temperature;  // a single 60 s dark there too, unless NaN
};

class GeneratedCamera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(GeneratedCamera, IsRecoveredAndChecksItself) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperatures = GetParam().temperatures;
  s.bias_temperatures = GetParam().bias_temperatures;
  s.dark_count = GetParam().dark_count;
  auto truth = framegen::GenerateCamera(s, dir.Dir());
  if (!std::isnan(GetParam().lone_temperature)) {
    truth.dark_files.push_back(dir.File("lone.fit"));
    framegen::WriteCameraFrame(s, truth, 60, GetParam().lone_temperature, 1,
                               truth.dark_files.back());
  }
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(AllFiles(truth), sink);
  ASSERT_TRUE(survey.findings.Empty());
  LeaveOut check;
  const CameraModel model = FitCameraModel(survey, {}, sink, &check);
  std::printf(
      "%s: Td bulk %.3f +- %.3f (%llu px), hot %.3f +- %.3f (%llu px); own Td %llu, "
      "bending %llu (truth %zu)\n",
      GetParam().name, model.BulkDoubling().td, model.BulkDoubling().uncertainty.value_or(-1),
      (unsigned long long)model.BulkDoubling().pixels, model.HotDoubling().td,
      model.HotDoubling().uncertainty.value_or(-1), (unsigned long long)model.HotDoubling().pixels,
      (unsigned long long)model.OwnTdPixels(), (unsigned long long)model.BendingPixels(),
      truth.bending.size());
  std::fputs(LeaveOutTable(check).c_str(), stdout);
  EXPECT_NEAR(model.BulkDoubling().td, s.td_bulk, 0.2);
  EXPECT_NEAR(model.HotDoubling().td, s.td_hot, 0.2);
  const auto& flags = model.Data().flags;
  size_t found = 0;
  for (uint32_t i : truth.bending) found += (flags[i] & kFlagBends) != 0;
  if (s.dark_count > 1) {
    EXPECT_GE(found * 10, truth.bending.size() * 8);
  }
  EXPECT_LE(model.BendingPixels(), truth.bending.size() * 2 + 5);
  ASSERT_FALSE(check.rows.empty());
  bool lone_checked = false;
  for (const LeaveOutRow& row : check.rows) {
    SCOPED_TRACE(row.what + ": " + row.verdict);
    EXPECT_FALSE(row.refused);
    EXPECT_TRUE(row.within_noise);
    lone_checked |= row.other_temperature;
  }
  EXPECT_EQ(lone_checked, !std::isnan(GetParam().lone_temperature));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, GeneratedCamera,
    ::testing::Values(CameraCase{"three_temperatures", {-20, -10, 0}, {}, 5, NAN},
                      CameraCase{"two_temperatures_and_a_lone_dark", {-15, -5}, {-15, -5, 2}, 5, 2},
                      CameraCase{"single_darks_bias_at_one_end", {-20, -10, 0}, {-20, 0}, 1, NAN}),
    [](const auto& info) { return std::string(info.param.name); });

// The model's darks at a temperature it has no darks of, against the truth: within the
// noise of the frames they were fitted on.
TEST(CameraModel, DarkAtAnUnseenTemperatureFollowsTheTruth) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperature_jitter = 0;
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  const CameraModel model = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink);
  const DarkRequest r = At(200, -5);
  const std::vector<double> predicted = PredictPlane(model, r);
  std::vector<double> error;
  for (uint32_t i = 0; i < predicted.size(); ++i) {
    if (truth.kind[i] == 2) continue;  // bending pixels are flagged, not predicted
    error.push_back(predicted[i] - truth.Bias(s, i, -5) - truth.Signal(s, i, 200, -5));
  }
  double sum = 0;
  for (double e : error) sum += e;
  std::vector<double> work = error;
  const double median = MedianOf(work);
  const double sigma = RobustSigmaOf(work, median);
  std::printf("200 s at -5 °C against the truth: mean %.3f, robust sigma %.3f ADU\n",
              sum / double(error.size()), sigma);
  EXPECT_LT(std::fabs(sum / double(error.size())), 1.0);
  EXPECT_LT(sigma, s.read_noise);  // well within one frame's noise
}

// What the model cannot know, it refuses, and says what would let it.
TEST(CameraModel, RefusesWhatItCannotKnow) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperatures = {-10};
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(AllFiles(truth), sink);
  const CameraModel one = FitCameraModel(survey, {}, sink);
  const double t0 = one.ReferenceTemperature();
  EXPECT_FALSE(one.Refusal(At(120, t0)));
  const auto other = one.Refusal(At(120, t0 + 5));
  ASSERT_TRUE(other);
  EXPECT_NE(other->find("--doubling-temperature"), std::string::npos) << *other;
  TPlaca frame(nullptr);
  EXPECT_THROW(one.MakeDark(At(120, t0 + 5), frame), Exception);
  EXPECT_TRUE(one.Refusal(At(-1, t0)));

  FitOptions given;
  given.doubling_temperature = 6;
  const CameraModel with = FitCameraModel(survey, given, sink);
  EXPECT_FALSE(with.Refusal(At(120, t0 + 6)));
  EXPECT_TRUE(with.DoublingGiven());
  const std::vector<double> cold = PredictPlane(with, At(120, t0));
  const std::vector<double> warm = PredictPlane(with, At(120, t0 + 6));
  EXPECT_NEAR(warm[100] - with.Data().bias[0][100] - with.Data().offset[100],
              2 * (cold[100] - with.Data().bias[0][100] - with.Data().offset[100]), 1e-9);
  EXPECT_FALSE(with.Warnings(At(120, t0 + 6)).empty());  // outside the darks' temperatures

  FitOptions nonsense;
  nonsense.doubling_temperature = -3;
  EXPECT_THROW(FitCameraModel(survey, nonsense, sink), Exception);
  FrameSurvey darks_only = SurveyFrames(truth.dark_files, sink);
  EXPECT_THROW(FitCameraModel(darks_only, {}, sink), Exception);
  EXPECT_THROW(ParseDarkRequests("300@-10,abc"), Exception);
  EXPECT_THROW(ParseDarkRequests("300"), Exception);
}

// Darks within the grouping tolerance of one another are of one temperature: a set a few
// hundredths of a degree from the others is predicted as at their temperature, a request
// within the tolerance is made with no temperature term and says so, and one beyond it is
// refused with the one-temperature sentence.
TEST(CameraModel, TemperaturesWithinTheToleranceAreOne) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperatures = {-10};
  s.exposures = {30, 120, 300};
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  LeaveOut check;
  const CameraModel one = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink, &check);
  ASSERT_NE(one.MinTemperature(), one.MaxTemperature());
  EXPECT_TRUE(one.OneTemperature());
  for (const LeaveOutRow& row : check.rows) EXPECT_FALSE(row.refused) << row.verdict;

  const double t0 = one.ReferenceTemperature();
  const auto far = one.Refusal(At(300, t0 + 5));
  ASSERT_TRUE(far);
  EXPECT_NE(far->find("todos los darks son de " + Fixed(t0, 2) + " °C"), std::string::npos) << *far;
  EXPECT_EQ(far->find("no crece"), std::string::npos) << *far;

  const DarkRequest near = At(300, t0 + 0.5);
  EXPECT_FALSE(one.Refusal(near));
  const std::vector<std::string> warnings = one.Warnings(near);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("sin término de temperatura"), std::string::npos)
      << warnings.front();
  EXPECT_EQ(PredictPlane(one, near), PredictPlane(one, At(300, t0)));
  EXPECT_TRUE(one.Warnings(At(300, t0)).empty());
}

// The groups list shows each temperature's sets (within the grouping tolerance of its first)
// by exposure, whatever hundredths of a degree tell them apart.
TEST(CameraModel, GroupsListShowsEachTemperatureByExposure) {
  const auto group = [](bool bias, double t, double temperature) {
    return FrameGroup{bias, t, temperature, {"f"}};
  };
  const std::vector<FrameGroup> groups = {
      group(true, 0, -20.0),     group(true, 0, -10.05),    group(false, 30, -20.14),
      group(false, 300, -20.06), group(false, 120, -19.99), group(false, 300, -9.95),
      group(false, 30, -9.94),   group(false, 120, -9.94),  group(false, 30, -0.02)};
  EXPECT_EQ(ShownOrder(groups), (std::vector<size_t>{0, 1, 2, 4, 3, 6, 7, 5, 8}));
}

// The expected error comes from the checked set nearest in temperature, sets within the
// tolerance of it counting as one temperature; then the exposure decides.
TEST(CameraModel, ExpectedErrorTakesTheExposureWithinOneTemperature) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperatures = {-10};
  s.exposures = {30, 300};
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  CameraModel model = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink);
  model.MutableData().checked = {{30, -9.94, 0.5, 9}, {300, -9.95, -0.1, 4}, {300, -15, 0, 7}};
  EXPECT_EQ(model.Expected(At(300, -9.9)).sigma_adu, 4);
  EXPECT_EQ(model.Expected(At(300, -10.1)).sigma_adu, 4);
  EXPECT_EQ(model.Expected(At(30, -9.9)).sigma_adu, 9);
  EXPECT_EQ(model.Expected(At(300, -14.5)).sigma_adu, 7);
}

// Frames that do not belong are findings, one block each, and nothing is fitted.
TEST(CameraModel, SurveyFindsFramesThatDoNotBelong) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.temperatures = {-10};
  s.exposures = {60};
  s.instrument = "CAM A";
  auto truth = framegen::GenerateCamera(s, dir.Dir());
  framegen::CameraSettings other = s;
  other.instrument = "CAM B";
  framegen::WriteCameraFrame(other, truth, 60, -10, 1, dir.File("other_camera.fit"));
  other.instrument = s.instrument;
  other.width = 32;
  framegen::CameraTruth small = truth;
  framegen::WriteCameraFrame(other, small, 60, -10, 1, dir.File("other_size.fit"));
  std::vector<std::string> files = AllFiles(truth);
  files.push_back(dir.File("other_camera.fit"));
  files.push_back(dir.File("other_size.fit"));
  files.push_back(dir.File("missing.fit"));
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(files, sink);
  const auto& lines = survey.findings.Lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], dir.File("other_camera.fit"));
  EXPECT_NE(lines[1].find("Otra cámara: la cámara (INSTRUME) no coincide"), std::string::npos);
  EXPECT_EQ(lines[4], "   Dimensiones incorrectas");
  EXPECT_EQ(lines[6], dir.File("missing.fit"));
  EXPECT_THROW(FitCameraModel(survey, {}, sink), Exception);
  // The groups of the frames that belong.
  const FrameSurvey good = SurveyFrames(AllFiles(truth), sink);
  ASSERT_EQ(good.groups.size(), 2u);
  EXPECT_TRUE(good.groups[0].bias);
  EXPECT_EQ(good.groups[1].files.size(), 5u);
  EXPECT_EQ(GroupLine(good.groups[1]).substr(0, 4), "dark");
}

// The model file gives the darks the frames give, byte for byte.
TEST(CameraModel, FileKeepsEveryPlane) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.width = 67;  // odd, and rows enough for the planes to be read in several bands
  s.height = 150;
  s.temperatures = {-20, 0};
  s.exposures = {10, 60, 300};
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  LeaveOut check;
  const CameraModel model = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink, &check);
  SaveCameraModel(model, dir.File("model.fits"));
  const CameraModel loaded = LoadCameraModel(dir.File("model.fits"));
  EXPECT_EQ(loaded.ReferenceTemperature(), model.ReferenceTemperature());
  EXPECT_EQ(loaded.BulkDoubling().td, model.BulkDoubling().td);
  EXPECT_EQ(loaded.DarkSets().size(), model.DarkSets().size());
  EXPECT_FALSE(loaded.Camera().Mismatch(model.Camera()));
  // Every value read back as it was written: the loaded model saves the same file.
  SaveCameraModel(loaded, dir.File("again.fits"));
  EXPECT_EQ(test::ReadBytes(dir.File("again.fits")), test::ReadBytes(dir.File("model.fits")));
  for (const DarkRequest& r : {At(45, -12.5), At(300, -20), At(0, 5)}) {
    SCOPED_TRACE(r.text);
    model.WriteDark(r, dir.File("a.fit"));
    loaded.WriteDark(r, dir.File("b.fit"));
    EXPECT_EQ(test::ReadBytes(dir.File("a.fit")), test::ReadBytes(dir.File("b.fit")));
    EXPECT_EQ(model.Expected(r).sigma_adu, loaded.Expected(r).sigma_adu);
  }
  EXPECT_THROW(LoadCameraModel(truth.dark_files.front()), Exception);
  // A model file cut short is refused, not read as zeros.
  std::string bytes = test::ReadBytes(dir.File("model.fits"));
  bytes.resize(bytes.size() - 3000);
  test::WriteBytes(dir.File("cut.fits"), bytes);
  EXPECT_THROW(LoadCameraModel(dir.File("cut.fits")), Exception);
}

}  // namespace
}  // namespace calibrella::model

namespace calibrella::model {
namespace {

// Each value of the frames the dark series writes and the model's dark of the same
// request, from the same bias and dark sets.
struct ReductionCase {
  const char* name;
  bool golden;  // the committed rounding-stress set; else a generated camera
};

class ReducesToTheDarkSeries : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(ReducesToTheDarkSeries, PixelForPixel) {
  test::ScratchDir dir;
  CalibrationInputs in;
  if (GetParam().golden) {
    for (int i = 1; i <= 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "bias_%02d.fit", i);
      in.bias.push_back(std::string(CALIBRELLA_GOLDEN_DIR) + name);
    }
    for (int i = 1; i <= 10; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "dark_%02d.fit", i);
      in.darks.push_back(std::string(CALIBRELLA_GOLDEN_DIR) + name);
    }
  } else {
    framegen::CameraSettings s;
    s.temperatures = {-10};
    s.exposures = {60};
    s.dark_count = 10;
    const auto truth = framegen::GenerateCamera(s, dir.Dir());
    in.bias = truth.bias_files;
    in.darks = truth.dark_files;
  }
  in.times = {"0", "5", "60", "300", "1200"};
  in.base_name = "dk";
  Calibration calibration;
  calibration.State.ProgramDir = dir.Dir();
  QuietSink sink;
  ASSERT_EQ(calibration.Proceso(in, sink, [] {}), Calibration::Outcome::kFinished);

  std::vector<std::string> files = in.bias;
  files.insert(files.end(), in.darks.begin(), in.darks.end());
  const FrameSurvey survey = SurveyFrames(files, sink);
  ASSERT_TRUE(survey.findings.Empty());
  ASSERT_EQ(survey.groups.size(), 2u);
  const CameraModel model = FitCameraModel(survey, {}, sink);
  const double temperature = survey.groups[1].temperature;
  for (const char* t : {"0", "5", "60", "300", "1200"}) {
    SCOPED_TRACE(t);
    std::vector<DarkRequest> r = ParseDarkRequests(std::string(t) + "@-0");
    r[0].temperature = temperature;
    TPlaca made(nullptr), series(nullptr);
    model.MakeDark(r[0], made);
    char name[32];
    std::snprintf(name, sizeof name, "dk_%03d.fit", std::atoi(t));
    ASSERT_TRUE(series.LoadFits(dir.File(name)));
    ASSERT_EQ(made.Image.Count(), series.Image.Count());
    size_t differ = 0;
    for (size_t i = 0; i < made.Image.Count(); ++i)
      differ += made.Image.Data()[i] != series.Image.Data()[i];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(made.GetKey("EXPTIME"), series.GetKey("EXPTIME"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ReducesToTheDarkSeries,
                         ::testing::Values(ReductionCase{"golden", true},
                                           ReductionCase{"generated", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calibrella::model

namespace calibrella::model {
namespace {

// The darks of a generated camera (the frames themselves made from the four operations
// alone) have these bytes on every system and build: the fit, the temperature term and the
// dark arithmetic decide every byte the same way everywhere.
TEST(CameraModel, DarksAreTheSameBytesEverywhere) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.width = 40;
  s.height = 24;
  s.exposures = {10, 60, 300};
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  LeaveOut check;
  const CameraModel model = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink, &check);
  const struct {
    DarkRequest request;
    const char* sha256;
  } cases[] = {
      {At(120, -12.5), "7e92a0097c97cbe487360387b764fe1336e415efc36010844209613859309d71"},
      {At(600, 3), "dbab8549978cdf1ada64276c94ad8683fff46119eaddca905a0f6c19b3e0de4e"},
      {At(0, -10), "d77d00efa3d203bbba6ac696e2d1ab4fc78559448a491c27e80ba2bad9fe6c8b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.text);
    model.WriteDark(c.request, dir.File("dark.fit"));
    EXPECT_EQ(test::Sha256Hex(test::ReadBytes(dir.File("dark.fit"))), c.sha256);
  }
}

// Darks that share what is made at their temperature are the darks made alone: at the same
// temperature, at another and back, and from another model.
TEST(CameraModel, DarksSharingTheirTemperatureAreTheDarksMadeAlone) {
  test::ScratchDir dir;
  QuietSink sink;
  const auto fit = [&](int32_t seed) {
    framegen::CameraSettings s;
    s.width = 33;
    s.height = 20;
    s.temperatures = {-20, -10, 0};
    s.exposures = {10, 60, 300};
    s.seed = seed;
    const auto truth = framegen::GenerateCamera(s, dir.File("cam" + std::to_string(seed)));
    return FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink);
  };
  const CameraModel one = fit(1), other = fit(2);
  CameraModel::AtTemperature shared;
  const struct {
    const CameraModel* model;
    DarkRequest request;
  } cases[] = {{&one, At(45, -12.5)}, {&one, At(300, -12.5)}, {&one, At(0, -12.5)},
               {&one, At(60, -20)},   {&one, At(60, -12.5)},  {&other, At(60, -12.5)},
               {&other, At(600, 3)},  {&other, At(10, 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.text);
    TPlaca alone(nullptr), sharing(nullptr);
    const uint64_t clamped = c.model->MakeDark(c.request, alone);
    EXPECT_EQ(c.model->MakeDark(c.request, sharing, shared), clamped);
    alone.SaveFits(dir.File("alone.fit"));
    sharing.SaveFits(dir.File("sharing.fit"));
    EXPECT_EQ(test::ReadBytes(dir.File("alone.fit")), test::ReadBytes(dir.File("sharing.fit")));
  }
}

}  // namespace
}  // namespace calibrella::model

namespace calibrella::model {
namespace {

// The model file of a camera fitted on one, two, four and six temperatures has these bytes
// on every system and build: each pixel's solve takes the temperatures' sums in one order
// however many there are, and the left-out fits of its check do too.
TEST(CameraModel, ModelFileIsTheSameBytesForAnyNumberOfTemperatures) {
  const struct {
    std::vector<double> temperatures, bias_temperatures;
    int32_t dark_count;
    const char* sha256;
  } cases[] = {
      {{-10}, {-10}, 5, "b2de3ae9db65f2084900f2cae0e01cf41457ee3c7cb7152fadda667c4fe87e5f"},
      {{-15, -5}, {-15}, 1, "6d067ece86d7cd040d24d4540abe2db550bcc972563a2a1a5e784817bfadcdf4"},
      {{-25, -15, -5, 5},
       {-25, 5},
       1,
       "f50ed4f21ffc6833d228fb8df26a48abbba7b22e32e4061f1dc7bb87a8e58648"},
      {{-25, -20, -15, -10, -5, 0},
       {-25, -10, 0},
       1,
       "9ab8b7818ce536d0b37dfd65edfaf8d1755bcb06d63455f6c63a0b34837640a5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperatures.size());
    test::ScratchDir dir;
    framegen::CameraSettings s;
    s.width = 37;
    s.height = 23;
    s.temperatures = c.temperatures;
    s.bias_temperatures = c.bias_temperatures;
    s.exposures = {10, 60, 300};
    s.dark_count = c.dark_count;
    s.bias_count = 5;
    s.bending_fraction = 0.02;
    const auto truth = framegen::GenerateCamera(s, dir.Dir());
    QuietSink sink;
    LeaveOut check;
    const CameraModel model = FitCameraModel(SurveyFrames(AllFiles(truth), sink), {}, sink, &check);
    SaveCameraModel(model, dir.File("model.fits"));
    EXPECT_EQ(test::Sha256Hex(test::ReadBytes(dir.File("model.fits"))), c.sha256);
  }
}

// The fit splits the pixels over the workers: the model's darks do not depend on how many.
TEST(CameraModel, FitIsTheSameOnAnyNumberOfWorkers) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.width = 230;  // more pixels than one piece of the fit's work
  s.height = 160;
  s.exposures = {10, 300};
  s.dark_count = 1;
  s.bias_count = 5;
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(AllFiles(truth), sink);
  std::string bytes[2];
  for (size_t k = 0; k < 2; ++k) {
    SetWorkers(k == 0 ? 1 : 3);
    const CameraModel model = FitCameraModel(survey, {}, sink);
    model.WriteDark(At(200, -4), dir.File("dark.fit"));
    bytes[k] = test::ReadBytes(dir.File("dark.fit"));
  }
  SetWorkers(0);
  EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
}  // namespace calibrella::model

namespace calibrella::model {
namespace {

// On a frame large enough to be split over three workers, the fit (the sets stacked and
// folded into the sums column piece by column piece, then solved piece by piece) gives the
// same model file and the same darks on one, two and three workers. Stacked sets, a single
// dark between the bias temperatures, three temperatures (each pixel's own doubling
// temperature is tried) and three exposures (the offset).
TEST(CameraModel, FitGivesTheSameBytesOnOneTwoAndThreeWorkers) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  s.width = 1000;
  s.height = 800;
  s.temperatures = {-20, 0};
  s.exposures = {10, 60, 300};
  s.bias_count = 5;
  auto truth = framegen::GenerateCamera(s, dir.Dir());
  truth.dark_files.push_back(dir.File("lone.fit"));
  framegen::WriteCameraFrame(s, truth, 60, -10, 1, truth.dark_files.back());
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(AllFiles(truth), sink);
  ASSERT_TRUE(survey.findings.Empty());
  std::string model_bytes[3], dark_bytes[3];
  for (size_t k = 0; k < 3; ++k) {
    SetWorkers(k + 1);
    const CameraModel model = FitCameraModel(survey, {}, sink);
    SaveCameraModel(model, dir.File("model.fits"));
    model_bytes[k] = test::ReadBytes(dir.File("model.fits"));
    model.WriteDark(At(200, -4), dir.File("dark.fit"));
    dark_bytes[k] = test::ReadBytes(dir.File("dark.fit"));
  }
  SetWorkers(0);
  for (size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(model_bytes[k], model_bytes[0]) << k + 1 << " workers";
    EXPECT_EQ(dark_bytes[k], dark_bytes[0]) << k + 1 << " workers";
  }
}

}  // namespace
}  // namespace calibrella::model
