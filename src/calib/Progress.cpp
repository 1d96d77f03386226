/*
 * Builds the status events that the stages send to a ProgressSink, joining a fixed text to a
 * frame, column or dark name. The factories fill StatusEvent by position, so each list must follow
 * its field order.
 */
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
  // Reached only by a value outside the four enumerators.
  return "";
}

StatusEvent StatusEvent::Verifying(const std::string& frame, uint64_t step, uint64_t steps) {
  return {StatusKind::kVerifying, kVerifyingText + frame, frame, step, steps};
}

StatusEvent StatusEvent::Reading(bool bias, const std::string& frame, uint64_t step,
                                 uint64_t steps) {
  return {bias ? StatusKind::kReadingBias : StatusKind::kReadingDark,
          (bias ? kReadingBiasText : kReadingDarkText) + frame, frame, step, steps};
}

StatusEvent StatusEvent::Computing(bool bias, int32_t x, int32_t last_x) {
  // Columns run from 0 to last_x inclusive, so the count is one more: column 5 with last_x 1023
  // gives "5-1023", step 5 of 1024. Widening before the addition keeps it from overflowing
  // int32_t.
  return {bias ? StatusKind::kComputingBias : StatusKind::kComputingThermal,
          (bias ? kComputingBiasText : kComputingThermalText) + std::to_string(x) + "-" +
              std::to_string(last_x),
          std::string(), static_cast<uint64_t>(x), static_cast<uint64_t>(last_x) + 1};
}

StatusEvent StatusEvent::Writing(const std::string& dark_name, uint64_t step, uint64_t steps) {
  return {StatusKind::kWriting, kWritingText + dark_name, dark_name, step, steps};
}

// The step and count left out take their defaults of 0.
StatusEvent StatusEvent::Finished() { return {StatusKind::kFinished, kFinishedText, {}}; }

StatusEvent StatusEvent::StoppedByFindings() {
  return {StatusKind::kStoppedByFindings, kStoppedByFindingsText, {}};
}

}  // namespace calibrella
