// The console a command-line program runs in: its width, what it shows, and the program's
// arguments.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace calibrella {

// Writes UTF-8 text to a standard stream as the user is to read it: to a Windows console as
// wide characters, which shows every letter whatever the console's code page and whatever
// the C runtime would make of the bytes; to anything else (and on every other system) as
// the bytes themselves. What the stream holds unwritten goes first.
void WriteText(std::FILE* stream, std::string_view text);

// The width in columns of standard error when it is a terminal (80 when the terminal does
// not tell), else 0.
int StandardErrorColumns();

// Whether standard error, a terminal, takes the escape that erases the rest of a line
// (ESC [ K): unless the terminal says it is a dumb one; never a Windows console, where not
// every console that accepts escapes shows them as such. The caller erases with blanks when
// not.
bool StandardErrorErases();

// The program's arguments after its name, in UTF-8 (on Windows read from the wide command
// line, since argv holds them in the system's ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// From now on an interruption of the console (Ctrl-C; on POSIX systems also SIGTERM and
// SIGHUP) does not end the program: it is noted, for a long command to end cleanly at its
// next step. A second one ends the program as usual.
void CatchInterrupts();
// Gives the interruptions back to what handled them before CatchInterrupts(), so that a
// command that caught them for a while (a watch of a folder) leaves the process as it found
// it: the handlers that end the program and remove its temporary files are back in force.
void StopCatchingInterrupts();
// Whether an interruption came since CatchInterrupts(); RequestInterrupt() makes one come.
bool InterruptRequested();
void RequestInterrupt();
// Forgets the interruption that came (for a command that runs again in one process).
void ClearInterrupt();
// The arguments with each word whose last path element holds "*" or "?" replaced by the
// names it matches in its folder (case ignored, hidden and system files left out, "." and
// ".." never), in byte order of the names and each with the word's folder part; a word that
// matches nothing stays as it was. Windows' command shells pass wildcards to the program
// unexpanded; elsewhere the shell has expanded them, and the arguments are kept.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args);

// Whether name matches pattern, "*" standing for any run of characters and "?" for one
// character, ASCII letters compared without regard to case (UTF-8 texts).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

}  // namespace calibrella
