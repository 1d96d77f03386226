// The console on POSIX systems.
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace calibrella {

int StandardErrorColumns() {
  // Redirected to a file or a pipe, there is no width to give.
  if (!::isatty(STDERR_FILENO)) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  // A terminal that reports no width.
  return 80;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 both ends are argv, giving an empty list.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace calibrella
