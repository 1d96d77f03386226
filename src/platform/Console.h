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

}  // namespace calibrella
