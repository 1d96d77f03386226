// Texts at the border between the program and the Windows controls: the program keeps its
// texts and file names in UTF-8, the controls and the system calls take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace calibrella::win32 {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

// A text of the program ("\n" line breaks) as an edit control holds it (CR LF), and back.
// Only the CR LF pairs become "\n"; a lone CR or LF is kept as it is.
std::string ToControlBreaks(std::string_view text);
std::string FromControlBreaks(std::string_view text);

}  // namespace calibrella::win32
