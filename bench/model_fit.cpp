// model_fit: the camera model alone, for bench/model.sh.
//   model_fit [--check] [--save FILE.fits] FRAME...      fits the model on the frames
//   model_fit --model FILE.fits --dark-at T@C,... --out DIR   writes the model's darks
// The first form reads every frame once (as the stacking reads it) and fits; with --check
// the leave-out check follows (each dark set read once more). The second makes and writes
// each dark as calibrella-cli --dark-at does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/CameraModel.h"

namespace {
class QuietSink : public calibrella::ProgressSink {
 public:
  void Status(const calibrella::StatusEvent&) override {}
};
}  // namespace

int main(int argc, char** argv) {
  using namespace calibrella::model;
  bool check = false;
  std::string save, model_file, dark_at, out;
  std::vector<std::string> frames;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check")
      check = true;
    else if (a == "--save" && i + 1 < argc)
      save = argv[++i];
    else if (a == "--model" && i + 1 < argc)
      model_file = argv[++i];
    else if (a == "--dark-at" && i + 1 < argc)
      dark_at = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else
      frames.push_back(a);
  }
  try {
    QuietSink sink;
    if (!model_file.empty()) {
      const CameraModel model = LoadCameraModel(model_file);
      calibrella::TPlaca frame(nullptr);  // as calibrella-cli: one frame for every dark
      CameraModel::AtTemperature shared;
      for (const DarkRequest& r : ParseDarkRequests(dark_at)) {
        model.MakeDark(r, frame, shared);
        frame.SaveFits(out + "/" + DarkFileName("dark", r));
      }
      return 0;
    }
    const FrameSurvey survey = SurveyFrames(frames, sink);
    if (!survey.findings.Empty()) {
      std::fprintf(stderr, "model_fit: the frames have findings\n");
      return 1;
    }
    LeaveOut leave_out;
    const CameraModel model = FitCameraModel(survey, {}, sink, check ? &leave_out : nullptr);
    if (!save.empty()) SaveCameraModel(model, save);
    std::printf("Td %.3f / %.3f\n", model.BulkDoubling().td, model.HotDoubling().td);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "model_fit: %s\n", e.what());
    return 2;
  }
  return 0;
}
