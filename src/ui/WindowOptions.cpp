/*
 * Turns the check items' options into lines of key=1 or key=0 and back, taking keys and fields
 * from MainMenu(), so that table alone decides what is stored. Reading starts from the defaults
 * and applies the lines it knows; writing puts the options out afresh and carries over the other
 * lines of the old file.
 */
#include "ui/WindowOptions.h"

#include <vector>

#include "platform/Files.h"
#include "ui/FormMenu.h"
#include "ui/WindowRules.h"

namespace calibrella {
namespace {

constexpr std::string_view kSection = "[Calibrella]";

// The file's lines, without their breaks (CR LF, CR or LF).
std::vector<std::string_view> Lines(std::string_view bytes) {
  // The views point into `bytes`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Runs one past the end so that a last line without a break is still taken, while a closing
  // break adds no empty line: "a\r\n\r\nb" gives "a", "" and "b".
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') continue;
    if (i < bytes.size() || start < bytes.size()) lines.push_back(bytes.substr(start, i - start));
    if (i + 1 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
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

}  // namespace

WindowOptions ParseOptions(std::string_view bytes) {
  WindowOptions options;
  for (std::string_view line : Lines(bytes)) {
    const menu::Item* item = OptionItem(NameOf(line));
    if (item == nullptr) continue;
    // Compared whole, without trimming: "key= 1" leaves the option as it was. Of repeated lines
    // the last one with a valid value counts.
    const std::string_view value = line.substr(item->key.size() + 1);
    if (value == "1") options.*item->option = true;
    if (value == "0") options.*item->option = false;
  }
  return options;
}

std::string OptionsBytes(const WindowOptions& options, std::string_view old_bytes) {
  std::string bytes = std::string(kSection) + "\r\n";
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind != menu::Kind::kCheck) continue;
    bytes += std::string(item.key) + "=" + (options.*item.option ? "1" : "0") + "\r\n";
  }
  // Old lines of known options are dropped: coming after the new ones, they would win at the next
  // reading.
  for (std::string_view line : Lines(old_bytes)) {
    if (line == kSection || OptionItem(NameOf(line)) != nullptr) continue;
    bytes += std::string(line) + "\r\n";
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
