// The status line of the command-line tool, on standard error.
//
// Into a file or a pipe every status text is one line, written as it is set. On a terminal
// the texts share one line that is rewritten in place, at most ten times a second, so that
// the per-column texts of the stacking stages cost nothing; Finish() then writes the last
// text for good, so the final status stays as the last line.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "calib/Calibration.h"

namespace calibrella::cli {

class StatusPrinter : public ProgressSink {
 public:
  // columns: the terminal's width, used only when terminal is true.
  StatusPrinter(std::FILE* err, bool terminal, int columns);

  void Status(const StatusEvent& event) override;
  void StageStarted(Stage stage) override {
    stage_ = stage;
    last_event_.reset();
  }
  // A line of its own between the status texts (a warning): on a terminal it takes the
  // status line's place and the last status text is drawn again below it.
  void Note(const std::string& text);
  // Ends the status output: on a terminal, the last text is drawn and the line ended.
  void Finish();
  // Ends the status output after a failure: on a terminal the last text is written whole,
  // not cut to the width, so that the file it names can be read above the failure's text.
  void FinishFailed();

  // The stage "Proceso" runs or ran last (none before the first) and the last status of
  // that stage (none when it set none yet).
  const std::optional<calibrella::Stage>& CurrentStage() const { return stage_; }
  const std::optional<StatusEvent>& LastEvent() const { return last_event_; }

 private:
  void Draw();

  std::FILE* err_;
  bool terminal_;
  size_t columns_;
  std::string last_;   // the text still to be drawn or ended on a terminal
  bool drawn_ = true;  // last_ is what the terminal shows
  std::optional<StatusEvent> last_event_;
  std::optional<calibrella::Stage> stage_;
  std::chrono::steady_clock::time_point next_draw_{};
};

// Cuts a UTF-8 text to at most max characters, never inside a character.
std::string FitToColumns(const std::string& text, size_t max);

}  // namespace calibrella::cli
