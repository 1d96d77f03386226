// calibrella-cli: the calibration run of the window program, from the command line.
// See cli/CliArgs.h for the options and cli/CliRun.h for what goes where.
#include <cstdio>

#include "cli/CliRun.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  const int columns = calibrella::StandardErrorColumns();
  const calibrella::cli::ErrorStream err{columns > 0, columns,
                                         columns > 0 && calibrella::StandardErrorErases()};
  return calibrella::cli::RunCli(
      calibrella::ExpandWildcards(calibrella::ProgramArguments(argc, argv)), stdout, stderr, err);
}
