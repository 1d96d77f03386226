// calibrella: the window program on Qt. It takes no arguments.
//
// The engine (the calibration state) is made first and released last; the main window is
// made next, its FormCreate running as it is made; then the error report window, hidden
// (qt/Program.h). The program ends when the main window closes.
//
// The program's files ("tiempos.ini", "encasa.txt", the dark frames) lie beside the
// executable while that folder can be written; an installed program's folder cannot, and
// then they lie in the user's data folder (~/.local/share/calibrella on Linux).
#include "qt/Program.h"

int main(int argc, char** argv) { return calibrella::RunProgram(argc, argv); }
