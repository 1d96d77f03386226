/*
 * Derives the window title from the executable's path, picks the folder for the program's files,
 * reads and replaces settings files whole, and paces event handling. Only EventPacer keeps state
 * between calls. Its caller asks RunBefore ahead of a new status, reports the status through
 * Shown, and calls Ran once the events have run.
 */
#include "ui/WindowRules.h"

#include <memory>

#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella {

namespace {

// Lower case of one letter at `i` of a UTF-8 text: ASCII, and the Latin-1 capitals
// (U+00C0 to U+00DE but the multiplication sign), which is what Windows-1252 names hold.
void LowerAt(std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c >= 'A' && c <= 'Z') {
    s[i] = static_cast<char>(c - 'A' + 'a');
  } else if (c == 0xC3 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    // É is C3 89 and becomes é, C3 A9; 97 is the multiplication sign, which adding 20 would turn
    // into the division sign.
    if (d >= 0x80 && d <= 0x9E && d != 0x97) s[i + 1] = static_cast<char>(d + 0x20);
    ++i;
  }
  ++i;
}

// The length in bytes of the UTF-8 character that starts at `i`.
size_t CharLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Clamped so that a character cut short at the end never takes the index past the text.
  return std::min(n, s.size() - i);
}

}  // namespace

std::string ApplicationTitle(std::string_view executable_path) {
  size_t slash = executable_path.find_last_of("/\\:");
  std::string_view name =
      slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A leading dot starts no extension, so ".tool" stays whole.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string title(name);
  if (title.empty()) return title;
  size_t i = CharLength(title, 0);
  while (i < title.size()) LowerAt(title, i);
  return title;
}

std::string FilesFolder(const std::string& program_dir, bool program_dir_writable,
                        const std::string& user_data_dir) {
  if (program_dir_writable || user_data_dir.empty()) return program_dir;
  std::string folder = user_data_dir;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

std::string ReadSettingsFile(const std::string& path) {
  std::unique_ptr<InFile> in;
  try {
    in = std::make_unique<InFile>(path);
  } catch (const EInOutError&) {
    throw EFOpenError(path);
  }
  std::string bytes(in->size(), '\0');
  try {
    // Trimmed to the count actually read, so a short read leaves no trailing NULs.
    bytes.resize(in->Read(bytes.data(), bytes.size()));
  } catch (const EInOutError&) {
    throw Exception("Stream read error");
  }
  return bytes;
}

void WriteSettingsFile(const std::string& path, const std::string& bytes) {
  AtomicOutFile out(path, WriteErrors::kStream);
  out.Write(bytes.data(), bytes.size());
  out.Commit();
}

bool EventPacer::RunBefore(StatusKind next) const { return pending_ && kind_ != next; }

bool EventPacer::Shown(StatusKind kind, Clock::time_point now) {
  kind_ = kind;
  pending_ = true;
  // The first text is always due; after a run at 100 ms, one at 120 waits and one at 130 is due.
  return !ran_ || now - last_run_ >= kInterval;
}

void EventPacer::Ran(Clock::time_point now) {
  pending_ = false;
  ran_ = true;
  last_run_ = now;
}

}  // namespace calibrella
