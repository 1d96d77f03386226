// The console a command-line program runs in: its width, and the program's arguments.
#pragma once

#include <string>
#include <vector>

namespace calibrella {

// The width in columns of standard error when it is a terminal (80 when the terminal does
// not tell), else 0.
int StandardErrorColumns();

// The program's arguments after its name, in UTF-8 (on Windows read from the wide command
// line, since argv holds them in the system's ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// From now on an interruption of the console (Ctrl-C; on POSIX systems also SIGTERM and
// SIGHUP) does not end the program: it is noted, for a long command to end cleanly at its
// next step. A second one ends the program as usual.
void CatchInterrupts();
// Whether an interruption came since CatchInterrupts(); RequestInterrupt() makes one come.
bool InterruptRequested();
void RequestInterrupt();
// Forgets the interruption that came (for a command that runs again in one process).
void ClearInterrupt();

}  // namespace calibrella
