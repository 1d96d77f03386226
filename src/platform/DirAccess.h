// Whether the program may create files in a folder.
//
// An installed program's own folder is usually closed to its users; the window program
// then keeps its files in the user's data folder instead (ui/WindowRules.h).
#pragma once

#include <string>

namespace calibrella {

// True when the running user may create and replace files in `dir` (an existing folder,
// with or without its closing separator). False for a folder that is missing, read-only,
// on a read-only file system or closed by its permissions.
bool DirectoryWritable(const std::string& dir);

// Makes the folder `dir` (UTF-8, with or without its closing separator) and the folders
// above it that are missing. True when it exists afterwards; a folder that cannot be made
// is left for the write into it to report with its own text.
bool MakeDirectories(const std::string& dir);

}  // namespace calibrella
