// Names on POSIX systems: "/" between folders.
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '/'; }

std::string SystemFoldedName(const std::string& name) { return name; }

}  // namespace calibrella
