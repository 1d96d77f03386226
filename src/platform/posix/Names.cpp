// Names on POSIX systems: "/" between folders, and names that keep their case.
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '/'; }

std::string ComparableName(const std::filesystem::path& path) { return path.string(); }

}  // namespace calibrella
