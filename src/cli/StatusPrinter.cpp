/*
 * Writes progress texts to err_, either one line per text or, on a terminal, over a single line.
 * There, last_ holds the current text and drawn_ tells whether the screen already shows it. Status
 * may leave a text undrawn, Note draws it again below its own line, and Finish or FinishFailed
 * ends the line. Both of these clear last_, so a further call to either writes nothing.
 */
#include "cli/StatusPrinter.h"

namespace calibrella::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Tells the 10xxxxxx bytes of UTF-8: of 0xC3 0xB1 only the second is one, so the pair counts as
// one character.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FitToColumns(const std::string& text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    // Here i is the first byte of a character too many: "añb" with max 2 is cut at byte 3, after
    // the whole ñ.
    if (chars == max) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// One column stays free (80 gives 79), because a full row may wrap the cursor and "\r" would then
// return to the wrong row.
StatusPrinter::StatusPrinter(std::FILE* err, bool terminal, int columns)
    : err_(err), terminal_(terminal), columns_(columns > 1 ? size_t(columns) - 1 : 79) {}

void StatusPrinter::Status(const StatusEvent& event) {
  // Kept without a terminal too, since TellWhere reads it to name the file of a failure.
  last_event_ = event;
  const std::string& text = event.text;
  if (!terminal_) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), err_);
    return;
  }
  last_ = text;
  drawn_ = false;
  auto now = std::chrono::steady_clock::now();
  // A text that comes too early waits in last_ until a later Status replaces it, or Note or Finish
  // draws it.
  if (now >= next_draw_) {
    Draw();
    next_draw_ = now + kRedrawInterval;
  }
}

void StatusPrinter::Draw() {
  // Back to the line's start, the text, then erase whatever a longer text left behind.
  std::string line = "\r" + FitToColumns(last_, columns_) + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  drawn_ = true;
}

void StatusPrinter::Note(const std::string& text) {
  const std::string line = (terminal_ ? "\r" + text + "\x1b[K\n" : text + "\n");
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  if (terminal_ && !last_.empty()) Draw();
}

void StatusPrinter::Finish() {
  if (!terminal_ || last_.empty()) return;
  if (!drawn_) Draw();
  std::fputc('\n', err_);
  std::fflush(err_);
  last_.clear();
}

void StatusPrinter::FinishFailed() {
  if (!terminal_ || last_.empty()) return;
  std::string line = "\r" + last_ + "\x1b[K\n";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  last_.clear();
}

}  // namespace calibrella::cli
