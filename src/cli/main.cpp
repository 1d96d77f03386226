// calibrella-cli: the calibration run of the window program, from the command line.
// See cli/CliArgs.h for the options and cli/CliRun.h for what goes where.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliRun.h"

namespace {

// The width of standard error when it is a terminal, else 0.
int TerminalColumns() {
  if (!::isatty(STDERR_FILENO)) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return calibrella::cli::RunCli(args, stdout, stderr, TerminalColumns());
}
