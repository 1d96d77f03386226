// Texts at the border between the program and the Windows controls: the program keeps its
// texts and file names in UTF-8, the controls and the system calls take UTF-16, converted
// by the platform's one pair (platform/windows/WideText.h: an invalid sequence becomes
// U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/WideText.h"

namespace calibrella::win32 {

using calibrella::Utf8;
using calibrella::Wide;

// A text of the program ("\n" line breaks) as an edit control holds it (CR LF), and back.
// Only the CR LF pairs become "\n"; a lone CR or LF is kept as it is.
std::string ToControlBreaks(std::string_view text);
std::string FromControlBreaks(std::string_view text);

}  // namespace calibrella::win32
