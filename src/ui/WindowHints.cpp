#include "ui/WindowHints.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"

namespace calibrella {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `name` matches `pattern` ("*" any run of characters; nothing else is special), ASCII
// letters compared without regard to case.
bool Matches(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= name.size(); ++skip)
      if (Matches(name.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  return !name.empty() && AsciiLower(name.front()) == AsciiLower(pattern.front()) &&
         Matches(name.substr(1), pattern.substr(1));
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `n` characters' bytes of `s`, and the last `n`'s.
size_t HeadBytes(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && IsContinuation(s[i])) ++i;
  }
  return i;
}

size_t Characters(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuation(c); }));
}

// A name's order in a folder: letters compared without regard to case first, then as they
// are, so that the order does not change between systems.
bool NameBefore(const std::string& a, const std::string& b) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), AsciiLower);
    return s;
  };
  const std::string la = lower(a), lb = lower(b);
  return la != lb ? la < lb : a < b;
}

}  // namespace

bool ShowsMenuHint(const layout::Control& control) {
  return control.kind == layout::Kind::kLabel || control.kind == layout::Kind::kBevel;
}

std::string DarksFolderTip(const std::string& folder) {
  return "Darks grabados en " + folder + "\n(clic con el bot\xC3\xB3n derecho: " +
         "\xC2\xAB"
         "Abrir la carpeta de los darks\xC2\xBB)";
}

bool IsFrameName(std::string_view name) {
  std::string_view patterns = layout::kFitPatterns;
  while (!patterns.empty()) {
    const size_t semicolon = patterns.find(';');
    if (Matches(name, patterns.substr(0, semicolon))) return true;
    if (semicolon == std::string_view::npos) break;
    patterns.remove_prefix(semicolon + 1);
  }
  return false;
}

std::vector<std::string> DroppedFrames(const std::vector<std::string>& dropped) {
  namespace fs = std::filesystem;
  std::vector<std::string> frames;
  for (const std::string& path : dropped) {
    std::error_code ec;
    const fs::path place = PathFromUtf8(path);
    if (!fs::is_directory(place, ec)) {
      frames.push_back(path);
      continue;
    }
    std::string folder = path;
    if (!folder.empty() && !IsPathSeparator(folder.back())) folder += fs::path::preferred_separator;
    std::vector<std::string> names;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) continue;
      const std::string name = Utf8FromPath(it->path().filename());
      if (IsFrameName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NameBefore);
    for (const std::string& name : names) frames.push_back(folder + name);
  }
  return frames;
}

std::string ElidePathInMiddle(const std::string& text,
                              const std::function<bool(const std::string&)>& fits) {
  if (fits(text)) return text;
  size_t last = text.size();
  while (last > 0 && !IsPathSeparator(text[last - 1])) --last;
  if (last == 0) last = text.size();  // no path: the end is cut instead
  const std::string tail = text.substr(last == text.size() ? text.size() : last - 1);
  const std::string head_room = text.substr(0, text.size() - tail.size());
  // The most characters of the start that fit before the ellipsis and the name.
  size_t low = 0, high = Characters(head_room);
  const auto with = [&](size_t n) {
    return text.substr(0, HeadBytes(head_room, n)) + kEllipsis + tail;
  };
  if (!fits(with(0))) {
    // Not even the name fits after the ellipsis: the start of the text and as much of the
    // name as fits.
    size_t lo = 0, hi = Characters(text);
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      if (fits(text.substr(0, HeadBytes(text, mid)) + kEllipsis))
        lo = mid;
      else
        hi = mid - 1;
    }
    return text.substr(0, HeadBytes(text, lo)) + kEllipsis;
  }
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (fits(with(mid)))
      low = mid;
    else
      high = mid - 1;
  }
  return with(low);
}

}  // namespace calibrella
