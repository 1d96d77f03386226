#include "ui/WindowOptions.h"

#include <vector>

#include "platform/Files.h"
#include "ui/FormMenu.h"
#include "ui/WindowRules.h"

namespace calibrella {
namespace {

constexpr std::string_view kSection = "[Calibrella]";
constexpr std::string_view kBreak = "\r\n";

// One line of the file: its text and the line break that ends it as the file has it (CR LF,
// CR, LF, or none for a last line without one).
struct Line {
  std::string_view text;
  std::string_view end;
};

std::vector<Line> Lines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t i = start;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
    size_t next = i;
    if (next < bytes.size()) next += bytes.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({bytes.substr(start, i - start), bytes.substr(i, next - i)});
    start = next;
  }
  return lines;
}

// A section's header, "[name]", blanks around it allowed.
bool IsSection(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t");
  return first != std::string_view::npos && line[first] == '[' && line[last] == ']';
}

bool IsOurSection(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return IsSection(line) && line.substr(first, kSection.size()) == kSection;
}

// The check item that keeps its option under `name`, or nullptr.
const menu::Item* OptionItem(std::string_view name) {
  for (const menu::Item& item : menu::MainMenu())
    if (item.kind == menu::Kind::kCheck && item.key == name) return &item;
  return nullptr;
}

std::string_view NameOf(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

// Goes over the file's lines, telling for each whether it is one of our options: a known
// name before the first section or in the program's own section. Lines of other sections
// belong to someone else, whatever their names.
template <class Visit>
void ForEachLine(const std::vector<Line>& lines, Visit&& visit) {
  bool ours = true;  // before any section
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsSection(lines[i].text)) ours = IsOurSection(lines[i].text);
    visit(i, ours && !IsSection(lines[i].text) ? OptionItem(NameOf(lines[i].text)) : nullptr, ours);
  }
}

std::string OptionLine(const menu::Item& item, const WindowOptions& options) {
  return std::string(item.key) + "=" + (options.*item.option ? "1" : "0");
}

}  // namespace

WindowOptions ParseOptions(std::string_view bytes) {
  WindowOptions options;
  const std::vector<Line> lines = Lines(bytes);
  ForEachLine(lines, [&](size_t i, const menu::Item* item, bool) {
    if (item == nullptr) return;
    const std::string_view value = lines[i].text.substr(item->key.size() + 1);
    if (value == "1") options.*item->option = true;
    if (value == "0") options.*item->option = false;
  });
  return options;
}

std::string OptionsBytes(const WindowOptions& options, std::string_view old_bytes) {
  const std::vector<Line> lines = Lines(old_bytes);
  // Where the options the file lacks go: after the last line of our own section that is not
  // blank (or after the last option before any section), else in a section of their own at
  // the end.
  std::vector<const menu::Item*> found;
  size_t insert_after = lines.size();  // none
  bool have_section = false;
  ForEachLine(lines, [&](size_t i, const menu::Item* item, bool ours) {
    if (item != nullptr) found.push_back(item);
    if (IsOurSection(lines[i].text)) {
      have_section = true;
      insert_after = i;
    } else if (ours && item != nullptr) {
      insert_after = i;
    } else if (ours && have_section && !IsSection(lines[i].text) &&
               lines[i].text.find_first_not_of(" \t") != std::string_view::npos) {
      insert_after = i;
    }
  });
  std::string missing;
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind != menu::Kind::kCheck) continue;
    bool there = false;
    for (const menu::Item* f : found) there = there || f == &item;
    if (!there) missing += OptionLine(item, options) + std::string(kBreak);
  }

  std::string bytes;
  ForEachLine(lines, [&](size_t i, const menu::Item* item, bool) {
    // An option keeps its place and its line break; only its value changes.
    bytes += item != nullptr ? OptionLine(*item, options) : std::string(lines[i].text);
    if (i == insert_after && !missing.empty()) {
      bytes += lines[i].end.empty() ? kBreak : lines[i].end;
      bytes += missing;
      missing.clear();
      return;
    }
    bytes += lines[i].end;
  });
  if (!missing.empty()) {
    if (!lines.empty() && lines.back().end.empty()) bytes += kBreak;
    bytes += std::string(kSection) + std::string(kBreak) + missing;
  }
  return bytes;
}

WindowOptions ReadOptionsFile(const std::string& path) {
  if (!FileExists(path)) return {};
  return ParseOptions(ReadSettingsFile(path));
}

void WriteOptionsFile(const std::string& path, const WindowOptions& options) {
  const std::string old_bytes = FileExists(path) ? ReadSettingsFile(path) : std::string();
  WriteSettingsFile(path, OptionsBytes(options, old_bytes));
}

}  // namespace calibrella
