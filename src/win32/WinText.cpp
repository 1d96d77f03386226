/*
 * Each conversion is one pass over the bytes that checks a single neighbour, so existing CR LF
 * pairs are not doubled.
 */
#include "win32/WinText.h"

namespace calibrella::win32 {

std::string ToControlBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string FromControlBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops just the CR; the next turn copies the LF, so "\r\r\n" gives "\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace calibrella::win32
