// Names on Windows: "\" between folders.
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '\\'; }

}  // namespace calibrella
