#include "platform/windows/WideText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>

namespace calibrella {

std::wstring Wide(std::string_view utf8, bool* valid) {
  if (valid != nullptr) *valid = true;
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) {
    if (valid != nullptr) *valid = false;
    return std::wstring();
  }
  const int size = static_cast<int>(utf8.size());
  // First strictly, to learn whether the text is valid; a text that is not is converted
  // again with the system's replacement of each invalid sequence by U+FFFD.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
  if (n <= 0) {
    if (valid != nullptr) *valid = false;
    flags = 0;
    n = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
    if (n <= 0) return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  const int size = static_cast<int>(wide.size());
  // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace calibrella
