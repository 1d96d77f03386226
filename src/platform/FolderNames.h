// A folder's name as the program writes it: ending with a separator, so that a file's name
// is the folder's and its own put together; and the system's own rules for names.
#pragma once

#include <string>

namespace calibrella {

// The folder's name ending with a separator: as it is when it is empty or already ends with
// one of the system's separators (IsPathSeparator, platform/Files.h), else with `separator`
// added. "/" is taken by every system; SystemSeparator() is the one the system shows.
std::string WithSeparator(std::string folder, char separator = '/');

// The separator the system writes in its own names: '\' on Windows, '/' elsewhere.
char SystemSeparator();

// A name in UTF-8 with its letters folded as the system's folders fold them beyond ASCII and
// Latin-1: on Windows every letter, as the C library's wide lower case does; elsewhere the
// name as it is.
std::string SystemFoldedName(const std::string& name);

}  // namespace calibrella
