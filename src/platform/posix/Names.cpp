// Names on POSIX systems: "/" between folders.
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '/'; }

}  // namespace calibrella
