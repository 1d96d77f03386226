/*
 * Both functions walk the text once and take CR LF, CR and LF alike as one break, so mixed line
 * endings agree.
 */
#include "calib/TimesText.h"

namespace calibrella {

std::vector<std::string> SplitTimesText(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Only leftover text makes a last entry: "5\n7" gives 5 and 7, while "5\n7\n" leaves start at
  // the end and adds nothing.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace calibrella
