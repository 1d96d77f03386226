// What the main window remembers of its last command that stacked masters or wrote dark
// files, for the menu's commands (ui/FormMenu.h): the lists it ran on, where the dark
// files went, how it ended and, with the output libraries, what it gathered
// (outputs/OutputPlan.h, RunMemory). A plain "Proceso" leaves its lists and texts alone.
#pragma once

#include <memory>
#include <string>

#include "calib/Calibration.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "outputs/OutputPlan.h"
#endif

namespace calibrella {

class LastRun {
 public:
  // The time a run starts, as the report shows it (UTC).
  static std::string Now();
  // The last status text of a "Proceso" that ended with `outcome`.
  static std::string OutcomeText(Calibration::Outcome outcome);
  // A run that gathered nothing: its lists, its dark files' folder, its start and its end
  // (a last status text or a failure's text).
  static std::unique_ptr<LastRun> Plain(const CalibrationInputs& in, const std::string& dark_dir,
                                        const std::string& started, const std::string& outcome);

  const CalibrationInputs& Given() const;
  const std::string& DarkDir() const;

#ifdef CALIBRELLA_WITH_REPORTS
  explicit LastRun(report::RunMemory memory) : memory_(std::move(memory)) {}
  const report::RunMemory& Memory() const { return memory_; }

 private:
  report::RunMemory memory_;
#else
  LastRun(CalibrationInputs given, std::string dark_dir)
      : given_(std::move(given)), dark_dir_(std::move(dark_dir)) {}

 private:
  CalibrationInputs given_;
  std::string dark_dir_;
#endif
};

}  // namespace calibrella
