// A folder's name as the program writes it: ending with a separator, so that a file's name
// is the folder's and its own put together.
#pragma once

#include <string>

namespace calibrella {

// The folder's name ending with a separator: as it is when it is empty or already ends with
// one of the system's separators (IsPathSeparator, platform/Files.h), else with `separator`
// added. "/" is taken by every system; SystemSeparator() is the one the system shows.
std::string WithSeparator(std::string folder, char separator = '/');

// The separator the system writes in its own names: '\' on Windows, '/' elsewhere.
char SystemSeparator();

}  // namespace calibrella
