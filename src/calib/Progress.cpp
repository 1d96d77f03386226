#include "calib/Progress.h"

namespace calibrella {

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kVerifica:
      return "Verifica";
    case Stage::kMasterBias:
      return "Master Bias";
    case Stage::kMasterTermico:
      return "Master Térmico";
    case Stage::kHaceDarks:
      return "Hace Darks";
  }
  return "";
}

StatusEvent StatusEvent::Verifying(const std::string& frame) {
  return {StatusKind::kVerifying, kVerifyingText + frame, frame};
}

StatusEvent StatusEvent::Reading(bool bias, const std::string& frame) {
  return {bias ? StatusKind::kReadingBias : StatusKind::kReadingDark,
          (bias ? kReadingBiasText : kReadingDarkText) + frame, frame};
}

StatusEvent StatusEvent::Computing(bool bias, int32_t x, int32_t last_x) {
  return {bias ? StatusKind::kComputingBias : StatusKind::kComputingThermal,
          (bias ? kComputingBiasText : kComputingThermalText) + std::to_string(x) + "-" +
              std::to_string(last_x),
          std::string()};
}

StatusEvent StatusEvent::Writing(const std::string& dark_name) {
  return {StatusKind::kWriting, kWritingText + dark_name, dark_name};
}

StatusEvent StatusEvent::Finished() { return {StatusKind::kFinished, kFinishedText, {}}; }

StatusEvent StatusEvent::StoppedByFindings() {
  return {StatusKind::kStoppedByFindings, kStoppedByFindingsText, {}};
}

}  // namespace calibrella
