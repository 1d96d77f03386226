// The console's code that every system shares: the wildcard rule.
#include "platform/Console.h"

namespace calibrella {
namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the UTF-8 character at text[i] (1 for a byte that starts none).
size_t CharacterLength(const std::string& text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && IsContinuationByte(text[i + n])) ++n;
  return n;
}

}  // namespace

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  // The classic walk with one place to go back to: the last "*" and the name's position
  // it was tried at.
  size_t p = 0, n = 0;
  size_t star = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharacterLength(name, n);
    } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      star_n += CharacterLength(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace calibrella
