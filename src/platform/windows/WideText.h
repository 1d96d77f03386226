// Names and texts at the border with Windows: the program keeps them in UTF-8, the system's
// wide calls and the controls take UTF-16. The one pair of conversions for both directions;
// every Windows part of the program (the file layer, the console, the window) goes through
// it.
//
// The rule for what is not text: an invalid sequence becomes U+FFFD, the replacement
// character, in either direction (a byte that does not belong to a UTF-8 sequence, a lone
// surrogate). A conversion to UTF-16 also tells whether its input was valid UTF-8, so that a
// file name that is not one is refused ("Invalid filename") rather than opened under a name
// the user never gave; a text shown in a control keeps the replacement.
#pragma once

#include <string>
#include <string_view>

namespace calibrella {

// UTF-8 to UTF-16. When `valid` is given, it tells whether the whole input was valid UTF-8
// (a text too long for the system's conversion is not).
std::wstring Wide(std::string_view utf8, bool* valid = nullptr);
// UTF-16 to UTF-8.
std::string Utf8(std::wstring_view wide);

}  // namespace calibrella
