#include "platform/Desktop.h"

#include "platform/SystemFeatures.h"

namespace calibrella {

std::vector<std::string> DesktopOpenCommand() {
  // The system with _NSGetExecutablePath is macOS, whose open(1) asks Launch Services; the
  // others follow freedesktop.org, whose xdg-open exits with 3 or 4 when nothing opens it.
#if CALIBRELLA_HAVE_NSGETEXECUTABLEPATH
  return {"open"};
#else
  return {"xdg-open"};
#endif
}

}  // namespace calibrella
