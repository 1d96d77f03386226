// The exposure-time list as text: the settings file "tiempos.ini" and the window's list.
//
// The text is one entry per line. CR LF, a lone CR and a lone LF each end a line; a line
// break at the very end of the text starts no further entry, so "5\r\n7\r\n" holds two
// entries and an empty text none. An empty line anywhere else is an entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calibrella {

std::vector<std::string> SplitTimesText(std::string_view text);

// The same text with every line break made CR LF, nothing added or removed.
std::string NormalizeLineBreaks(std::string_view text);

}  // namespace calibrella
