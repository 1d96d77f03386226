// calibrella-cli: the calibration run of the window program, from the command line.
// See cli/CliArgs.h for the options and cli/CliRun.h for what goes where.
#include <cstdio>

#include "cli/CliRun.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  return calibrella::cli::RunCli(calibrella::ProgramArguments(argc, argv), stdout, stderr,
                                 calibrella::StandardErrorColumns());
}
