// The window program on Qt, put together: the engine, the main window, its behaviour
// (MainForm) and the error report window, made in the order of the program's start. The
// one place where the windows are made and MainForm is wired to its view; the Windows
// window program has its own in win32/Program.h.
#pragma once

#include <memory>
#include <string>

#include "calib/Calibration.h"
#include "qt/Uerror.h"
#include "qt/Unit1.h"
#include "ui/MainForm.h"

namespace calibrella {

// The running executable's path as Qt knows it, in the system's encoding of file names; it
// gives the message boxes their caption (ApplicationTitle in ui/WindowRules.h).
std::string ExecutableFile();
// The folder of the program's files: the executable's own folder while it can be written,
// else the user's data folder, ~/.local/share/calibrella/ on Linux (FilesFolder in
// ui/WindowRules.h). Needs the QApplication.
std::string ProgramFilesFolder();

class Program {
 public:
  // Makes the main window (its controls, then FormCreate: the times from "tiempos.ini", the
  // expert controls when "encasa.txt" is there) and then the hidden error report window,
  // and points Form1 and FError at them. Nothing is shown yet. `files_folder` ends with the
  // separator; it is made when a file is first written into it.
  Program(const std::string& files_folder, const std::string& executable_path);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Calibration engine;
  TForm1 form;
  MainForm behaviour;
  std::unique_ptr<TFError> report;
};

// The whole program: the application, the windows, and the event loop until the main
// window is closed; gives the program's exit status.
// The toolkit's own texts (the file and folder dialogs' buttons and columns, the text boxes'
// edit menus) in Spanish, as the window's own are, whatever the desktop's language: Qt's
// translations (Debian's qt6-translations-l10n). Once per application; false when they are
// not installed, and the toolkit then speaks English.
bool InstallToolkitTexts();

int RunProgram(int argc, char** argv);

}  // namespace calibrella
