// Windows-1252, the code page of the settings file on disk, to and from UTF-8.
//
// The window works in UTF-8; "tiempos.ini" holds single bytes in Windows-1252, as the files
// of users coming from Windows do. The five bytes that Windows-1252 leaves undefined (81,
// 8D, 8F, 90, 9D) read as the C1 control of the same number and are written back as that
// byte, so every file survives a read and a write unchanged.
#pragma once

#include <string>
#include <string_view>

namespace calibrella {

// Each byte becomes its character in UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);

// Each character becomes its Windows-1252 byte; a character that Windows-1252 cannot hold,
// and each byte of a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace calibrella
