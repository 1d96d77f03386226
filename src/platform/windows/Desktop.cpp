#include "platform/Desktop.h"

namespace calibrella {

// The window asks the shell (ShellExecuteW), which says at once when it cannot.
std::vector<std::string> DesktopOpenCommand() { return {}; }

}  // namespace calibrella
