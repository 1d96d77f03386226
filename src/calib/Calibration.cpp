/*
 * Runs a calibration as one command: verification first, then the master bias, the thermal master
 * and the darks, each stage announced to progress before it starts. Anything verification leaves
 * in Report ends the run before a master is made. During a run verified_ and dark_names_ point at
 * locals of Proceso, so they hold only until it returns.
 */
#include "calib/Calibration.h"

#include "UTPlaca.h"
#include "calib/Stacking.h"
#include "platform/Errors.h"

namespace calibrella {

const std::vector<std::string>& DefaultTimes() {
  static const std::vector<std::string> times = {"5",  "7",  "10",  "15",  "22",  "30",  "45",
                                                 "60", "90", "120", "150", "180", "240", "300"};
  return times;
}

Calibration::Calibration() : workspace_(std::make_unique<StackWorkspace>()) {}
Calibration::~Calibration() = default;

// Destroys the frames, so a reference obtained from Frame dangles afterwards; the workspace object
// itself stays.
void Calibration::ReleaseWorkingMemory() {
  for (auto& frame : frames_) frame.reset();
  workspace_->ReleaseStatistics();
}

uint64_t Calibration::WorkingMemoryBytes() const {
  uint64_t bytes = workspace_->HeldBytes();
  // Widened before multiplying, so the product is 64-bit: a Count() of 1,000,000 adds 2,000,000
  // bytes.
  for (const auto& frame : frames_)
    if (frame) bytes += uint64_t(frame->Image.Count()) * sizeof(uint16_t);
  return bytes;
}

// Makes the frame on first use; i must lie within frames_, as nothing here checks it.
TPlaca& Calibration::Frame(int i) {
  if (!frames_[i]) frames_[i] = std::make_unique<TPlaca>(nullptr);
  return *frames_[i];
}

Calibration::Outcome Calibration::Proceso(const CalibrationInputs& in, ProgressSink& progress,
                                          const std::function<void()>& show_report) {
  CommandScope command(*this);
  // The verification notes which files it read; the stages of this run use exactly those.
  VerifiedFrames verified;
  verified_ = &verified;
  // Declared after verified, so destroyed before it: the pointer is cleared on early returns and
  // exceptions too.
  struct Reset {
    VerifiedFrames*& slot;
    ~Reset() { slot = nullptr; }
  } reset{verified_};
  // Where the dark files' names lead before anything is read: a name that leads elsewhere
  // when its file is written (a link put there meanwhile) is refused.
  const DarkNames dark_names = DarkNamesOf(in, State.ProgramDir);
  dark_names_ = &dark_names;
  struct ResetNames {
    const DarkNames*& slot;
    ~ResetNames() { slot = nullptr; }
  } reset_names{dark_names_};
  progress.StageStarted(Stage::kVerifica);
  Verifica(in, progress);
  if (!Report.Empty()) {
    show_report();
    if (Observer) Observer->RunEnding(false);
    progress.Status(StatusEvent::StoppedByFindings());
    return Outcome::kFindings;
  }
  progress.StageStarted(Stage::kMasterBias);
  MasterBias(in, progress);
  progress.StageStarted(Stage::kMasterTermico);
  MasterTermico(in, progress);
  progress.StageStarted(Stage::kHaceDarks);
  HaceDarks(in, progress);
  if (Observer) Observer->RunEnding(true);
  progress.Status(StatusEvent::Finished());
  return Outcome::kFinished;
}

// Does nothing while verified_ is null, as it is once Proceso has ended.
void Calibration::CheckVerified(FrameList list, size_t index, const std::string& path,
                                const TPlaca& frame) const {
  if (verified_ != nullptr) verified_->Check(list, index, path, frame);
}

// Verification alone: neither run pointer is set here and Observer gets no RunEnding.
void Calibration::VerificaCommand(const CalibrationInputs& in, ProgressSink& progress,
                                  const std::function<void()>& show_report) {
  CommandScope command(*this);
  Verifica(in, progress);
  if (!Report.Empty()) show_report();
}

}  // namespace calibrella
