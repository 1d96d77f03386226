// The status output of the command-line tool, on standard error.
//
// On a terminal a run is one line rewritten in place, at most ten times a second: a bar,
// the share of the run done, the time it has taken and the time still to go, and the
// status text (the stage and its file). Into a file or a pipe each stage and each file
// gets one line, the status text as the system writes it; the per-column texts of the
// stacking stages give one line for the first column only, so a whole run's log is a few
// dozen lines. Either way the run's last line is its final status text, written whole.
//
// Verbosity::kVerbose writes every status text on a line of its own, terminal or not;
// Verbosity::kQuiet writes no status text and no note, only what tells a failure: the
// final status of a run stopped by its findings, and the lines above a raised failure's
// text.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "calib/Calibration.h"
#include "ui/ProgressGauge.h"

namespace calibrella::cli {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// Standard error as the tool found it.
struct ErrorStream {
  bool terminal = false;  // a terminal: the status is one line rewritten in place
  int columns = 80;       // its width
  bool erases = true;     // it takes the erase-to-end-of-line escape; else blanks erase
};

class StatusPrinter : public ProgressSink {
 public:
  StatusPrinter(std::FILE* err, const ErrorStream& stream);

  void SetVerbosity(Verbosity verbosity) { verbosity_ = verbosity; }
  // "Proceso" is about to run on these inputs: the bar's share is worked out for them.
  void Begin(const CalibrationInputs& in);

  void Status(const StatusEvent& event) override;
  void StageStarted(Stage stage) override {
    stage_ = stage;
    last_event_.reset();
  }
  // On a terminal, while the texts are held, the bar and the time taken move on a line
  // with no text, which the next line written replaces; elsewhere nothing.
  void Held(const StatusEvent& event) override;
  // A line of its own between the status texts (a warning, a refusal): on a terminal it
  // takes the status line's place, whole (a line too long for the width wraps rather than
  // lose its end), and the progress line is drawn again below it.
  void Note(const std::string& text);
  // Ends the status output: the last status text is the last line, written whole.
  void Finish();
  // Ends the status output after a failure: the last status text, whole, so that the file
  // it names can be read above the failure's text (unless quiet).
  void FinishFailed();

  // The stage "Proceso" runs or ran last (none before the first) and the last status of
  // that stage (none when it set none yet).
  const std::optional<calibrella::Stage>& CurrentStage() const { return stage_; }
  const std::optional<StatusEvent>& LastEvent() const { return last_event_; }

 private:
  void Write(const std::string& text);
  // Replaces what the terminal's line shows by text, cut to the width; ended by a line
  // break when end is true.
  void Redraw(const std::string& text, bool end);
  // Replaces what the terminal's line shows by text, whole, and ends the line.
  void WriteLineWhole(const std::string& text);
  void DrawProgress();
  // Erases the line the held texts moved, if it shows.
  void EraseHeld();

  std::FILE* err_;
  ErrorStream stream_;
  size_t columns_;  // characters a line may take without wrapping
  Verbosity verbosity_ = Verbosity::kNormal;
  std::optional<ProgressGauge> gauge_;
  std::optional<ProgressGauge> held_gauge_;  // moved by the held texts alone
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point next_draw_{};
  std::string last_;         // the last status text not yet ended
  bool written_ = true;      // into a file: last_ is already a line of its own
  size_t shown_ = 0;         // on a terminal: characters the line shows now
  bool held_shown_ = false;  // the line shows the held texts' bar
  std::optional<StatusKind> last_kind_;
  std::optional<StatusEvent> last_event_;
  std::optional<calibrella::Stage> stage_;
};

// Cuts a UTF-8 text to at most max characters, never inside a character.
std::string FitToColumns(const std::string& text, size_t max);
// The characters of a UTF-8 text.
size_t CharacterCount(const std::string& text);

// The progress line of a terminal: "[=====>     ]  42%  0:12, quedan 0:17  " and the status
// text, cut to `columns` characters. The time left is left out while it cannot be told
// (nothing done yet); times of an hour or more read h:mm:ss.
std::string ProgressLine(double share, std::chrono::seconds elapsed,
                         std::optional<std::chrono::seconds> left, const std::string& text,
                         size_t columns);

}  // namespace calibrella::cli
