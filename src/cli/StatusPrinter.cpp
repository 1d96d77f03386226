/*
 * Turns a run's status events into what standard error shows: one line redrawn in place on a
 * terminal, plain lines elsewhere. Status() stores each text in last_ and, on a terminal at normal
 * verbosity, advances the gauge that DrawProgress() turns into a bar; Finish() or FinishFailed()
 * then writes the pending text and clears it. Begin() has to come first for the bar to show a
 * share above 0. The drawing methods share shown_, the count of characters now on the line, which
 * tells how many old ones to blank out.
 */
#include "cli/StatusPrinter.h"

#include <cmath>

#include "platform/Console.h"

namespace calibrella::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 20;
constexpr char kEraseToEnd[] = "\x1b[K";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsComputing(StatusKind kind) {
  return kind == StatusKind::kComputingBias || kind == StatusKind::kComputingThermal;
}

bool IsOutcome(StatusKind kind) {
  return kind == StatusKind::kFinished || kind == StatusKind::kStoppedByFindings;
}

// A negative time counts as 0. 75 s reads 1:15 and 3725 s reads 1:02:05.
std::string TimeText(std::chrono::seconds time) {
  const long long total = time.count() < 0 ? 0 : static_cast<long long>(time.count());
  const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds);
  return std::to_string(minutes) + ":" + two(seconds);
}

}  // namespace

// The cut falls where character max + 1 begins, so the bytes of the last one kept stay together:
// "año" cut to 2 gives "añ", three bytes.
std::string FitToColumns(const std::string& text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    if (chars == max) return text.substr(0, i);
    ++chars;
  }
  return text;
}

size_t CharacterCount(const std::string& text) {
  size_t chars = 0;
  for (char c : text) chars += IsContinuationByte(c) ? 0 : 1;
  return chars;
}

std::string ProgressLine(double share, std::chrono::seconds elapsed,
                         std::optional<std::chrono::seconds> left, const std::string& text,
                         size_t columns) {
  // A share that is not finite counts as nothing done. The clamp also keeps the two unsigned
  // subtractions below from wrapping: filled stays within the bar and percent within three digits.
  share = std::isfinite(share) ? std::min(1.0, std::max(0.0, share)) : 0.0;
  // Rounded down, so that the bar is full only at the end: 0.999 gives 19 marks of 20 and 99%.
  const auto filled = static_cast<size_t>(std::floor(share * kBarWidth));
  const int percent = static_cast<int>(std::floor(share * 100));
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  const std::string number = std::to_string(percent);
  line += std::string(3 - number.size(), ' ') + number + "%  " + TimeText(elapsed);
  if (left) line += ", quedan " + TimeText(*left);
  line += "  " + text;
  return FitToColumns(line, columns);
}

// One column is left free so that a full line does not wrap, which "\r" could not undo: a width of
// 80 gives 79. A width of 0 or 1 also gives 79.
StatusPrinter::StatusPrinter(std::FILE* err, const ErrorStream& stream)
    : err_(err),
      stream_(stream),
      columns_(stream.columns > 1 ? size_t(stream.columns) - 1 : 79),
      started_(std::chrono::steady_clock::now()) {}

void StatusPrinter::Begin(const CalibrationInputs& in) {
  gauge_.emplace(std::initializer_list<Stage>{Stage::kVerifica, Stage::kMasterBias,
                                              Stage::kMasterTermico, Stage::kHaceDarks},
                 in);
  started_ = std::chrono::steady_clock::now();
}

void StatusPrinter::Write(const std::string& text) {
  WriteText(err_, text);
  std::fflush(err_);
}

void StatusPrinter::Redraw(const std::string& text, bool end) {
  const std::string fitted = FitToColumns(text, columns_);
  const size_t chars = CharacterCount(fitted);
  std::string line = "\r" + fitted;
  if (stream_.erases) {
    line += kEraseToEnd;
  } else if (shown_ > chars) {
    line += std::string(shown_ - chars, ' ');
  }
  if (end) line += "\n";
  shown_ = end ? 0 : chars;
  Write(line);
}

void StatusPrinter::WriteLineWhole(const std::string& text) {
  std::string line = "\r" + text;
  const size_t chars = CharacterCount(text);
  if (stream_.erases) {
    line += kEraseToEnd;
  } else if (shown_ > chars) {
    line += std::string(shown_ - chars, ' ');
  }
  Write(line + "\n");
  shown_ = 0;
}

void StatusPrinter::DrawProgress() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const double share = gauge_ ? gauge_->Done() : 0;
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  std::optional<seconds> left;
  // The time left assumes a steady pace: a quarter done in 10 s leaves 30 s. It waits for the
  // first second, and a share of 0 would divide by zero.
  if (share > 0 && share < 1 && elapsed >= seconds(1)) {
    left = duration_cast<seconds>(elapsed * ((1 - share) / share));
  }
  Redraw(ProgressLine(share, duration_cast<seconds>(elapsed), left, last_, columns_), false);
}

void StatusPrinter::Held(const StatusEvent& event) {
  if (verbosity_ != Verbosity::kNormal || !stream_.terminal) return;
  // Held events move a copy, so gauge_ stays at the events Status() has received. Status() drops
  // the copy, and the next held event starts from the real progress again.
  if (!held_gauge_) held_gauge_ = gauge_;
  if (held_gauge_) held_gauge_->Advance(event);
  const auto now = std::chrono::steady_clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;
  const double share = held_gauge_ ? held_gauge_->Done() : 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - started_);
  Redraw(ProgressLine(share, elapsed, std::nullopt, "", columns_), false);
  held_shown_ = true;
}

void StatusPrinter::EraseHeld() {
  held_gauge_.reset();
  if (!held_shown_) return;
  held_shown_ = false;
  // Where blanks do the erasing they leave the cursor at their end; the "\r" after them takes it
  // back to the first column.
  Redraw("", false);
  Write("\r");
}

void StatusPrinter::Status(const StatusEvent& event) {
  held_gauge_.reset();
  held_shown_ = false;  // the line is written over
  last_event_ = event;
  const std::optional<StatusKind> previous = last_kind_;
  last_kind_ = event.kind;
  last_ = event.text;
  written_ = false;
  if (verbosity_ == Verbosity::kQuiet) return;
  if (verbosity_ == Verbosity::kVerbose || !stream_.terminal) {
    // One line for each text, or, for the columns of a master, for its first column.
    if (verbosity_ == Verbosity::kVerbose || !IsComputing(event.kind) || previous != event.kind) {
      Write(event.text + "\n");
      written_ = true;
    }
    return;
  }
  // Advanced for every event, also those too soon after the last drawing to be shown.
  if (gauge_) gauge_->Advance(event);
  if (IsOutcome(event.kind)) return;  // Finish() writes it as the last line
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_draw_) {
    DrawProgress();
    next_draw_ = now + kRedrawInterval;
  }
}

void StatusPrinter::Note(const std::string& text) {
  if (verbosity_ == Verbosity::kQuiet) return;
  if (verbosity_ == Verbosity::kVerbose || !stream_.terminal) {
    Write(text + "\n");
    return;
  }
  held_gauge_.reset();
  held_shown_ = false;  // the note is written over the line
  WriteLineWhole(text);
  if (!last_.empty()) DrawProgress();
}

void StatusPrinter::Finish() {
  // Nothing is pending, but held events may have left a bar on the line.
  if (last_.empty()) return EraseHeld();
  if (verbosity_ == Verbosity::kQuiet) {
    if (last_kind_ == StatusKind::kStoppedByFindings) Write(last_ + "\n");
  } else if (stream_.terminal && verbosity_ == Verbosity::kNormal) {
    Redraw(last_, true);
  } else if (!written_) {
    Write(last_ + "\n");
  }
  last_.clear();
}

void StatusPrinter::FinishFailed() {
  if (last_.empty()) return EraseHeld();
  if (verbosity_ == Verbosity::kQuiet) {
    // Nothing: the line above the failure names the stage and the file.
  } else if (stream_.terminal && verbosity_ == Verbosity::kNormal) {
    WriteLineWhole(last_);  // not cut to the width
  } else if (!written_) {
    Write(last_ + "\n");
  }
  last_.clear();
}

}  // namespace calibrella::cli
