// Calibrella.exe: the window program on Windows. It takes no arguments; its files
// ("tiempos.ini", "encasa.txt", the dark frames) lie beside the executable, or in the
// user's application data folder when that folder cannot be written.
#include <windows.h>

#include "win32/Program.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  return calibrella::win32::RunProgram(instance, show_command);
}
