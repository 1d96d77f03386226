// Handing a file or a folder to the desktop, as a double click in its file manager would.
#pragma once

#include <string>
#include <vector>

namespace calibrella {

// The program (with its first arguments) that opens a path given after them in the
// program the desktop chooses for it, and fails with a non-zero exit when there is none:
// xdg-open on the free desktops, open on macOS. Empty where the window's toolkit asks the
// system itself (Windows: the shell's "open").
std::vector<std::string> DesktopOpenCommand();

}  // namespace calibrella
