#include "model/CameraModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CameraGen.h"
#include "TestFiles.h"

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

TEST(CameraModel, RecoversBothDoublingTemperatures) {
  test::ScratchDir dir;
  framegen::CameraSettings s;
  const auto truth = framegen::GenerateCamera(s, dir.Dir());
  QuietSink sink;
  const FrameSurvey survey = SurveyFrames(AllFiles(truth), sink);
  ASSERT_TRUE(survey.findings.Empty());
  const CameraModel model = FitCameraModel(survey, {}, sink);
  printf("bulk %g +- %g (%llu) hot %g +- %g (%llu) own %llu bending %llu\n",
         model.BulkDoubling().td, model.BulkDoubling().uncertainty.value_or(-1),
         (unsigned long long)model.BulkDoubling().pixels, model.HotDoubling().td,
         model.HotDoubling().uncertainty.value_or(-1), (unsigned long long)model.HotDoubling().pixels,
         (unsigned long long)model.OwnTdPixels(), (unsigned long long)model.BendingPixels());
  EXPECT_NEAR(model.BulkDoubling().td, s.td_bulk, 0.2);
  EXPECT_NEAR(model.HotDoubling().td, s.td_hot, 0.2);
}

}  // namespace
}  // namespace calibrella::model
