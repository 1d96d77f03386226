// The window's own options, the menu's check items (ui/FormMenu.h), kept from one start of
// the program to the next in a settings file of their own, "opciones.ini" beside
// "tiempos.ini" (which holds the times and nothing else, byte for byte, so nothing is ever
// added there).
//
// The file is UTF-8 text, one "name=value" line per option (value 1 on, 0 off), CR LF
// between lines, in a section "[Calibrella]". Reading takes the names it knows, before any
// section or in that one, with "1" and "0" as their values, and leaves the rest; writing
// changes only the values of those lines and keeps every other line, section and line break
// where and as it was (an option of a later version survives an earlier one, and a file
// shared with other settings keeps them). An option the file lacks is added at the end of
// the program's section, which is added at the end of the file when there is none. Every
// option is off until the file says otherwise.
#pragma once

#include <string>
#include <string_view>

namespace calibrella {

struct WindowOptions {
  bool provenance = false;       // HISTORY and counts in every dark file (--provenance)
  bool reject_outliers = false;  // outliers left out of the masters (--reject-outliers)

  // Any option that asks the run for more than the dark series.
  bool AnyRunOption() const { return provenance || reject_outliers; }
};

// The options file's name in the program's files folder.
inline constexpr char kOptionsFile[] = "opciones.ini";

// The options a file's bytes give; every option the file does not name stays off.
WindowOptions ParseOptions(std::string_view bytes);
// The file's bytes for `options`, keeping the lines of `old_bytes` that are not options we
// know (the old bytes of the file, or empty).
std::string OptionsBytes(const WindowOptions& options, std::string_view old_bytes);

// Reads the options file at `path`: none there gives every option off. Raises "Cannot open
// file %s" or "Stream read error" when it is there and cannot be read.
WindowOptions ReadOptionsFile(const std::string& path);
// Replaces the options file whole, or leaves the old one untouched and raises "Cannot
// create file %s" / "Stream write error".
void WriteOptionsFile(const std::string& path, const WindowOptions& options);

}  // namespace calibrella
