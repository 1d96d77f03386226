// The window program on Windows, put together: the engine, the main window, its behaviour
// (MainForm) and the error report window, made in the order of the program's start. The
// one place where the windows are made and MainForm is wired to its view; the Qt window
// program has its own in qt/Program.h.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "calib/Calibration.h"
#include "ui/MainForm.h"
#include "win32/ErrorWindow.h"
#include "win32/MainWindow.h"

namespace calibrella::win32 {

// The user's application data folder for the program ("...\AppData\Roaming\Calibrella\"),
// or an empty text when the system names none.
std::string UserDataFolder();
// The file the installer leaves beside the programs. An installed copy keeps its files in
// the user's application data folder even where its own folder can be written (installed
// for one user under "AppData\Local\Programs", or anywhere under Wine); a copy unpacked
// from the zip has no such file and keeps them beside it.
inline constexpr char kInstalledMarker[] = "instalado.txt";
// The folder of the program's files for an executable in `program_dir` (ending with its
// separator): that folder while it can be written and holds no kInstalledMarker, else the
// user's application data folder (FilesFolder in ui/WindowRules.h).
std::string FilesFolderOf(const std::string& program_dir);
// FilesFolderOf the running executable's folder.
std::string ProgramFilesFolder();

class Program {
 public:
  // Makes the main window (its controls, then FormCreate: the times from "tiempos.ini",
  // the expert controls when "encasa.txt" is there) and then the hidden error report
  // window. Nothing is shown yet.
  Program(HINSTANCE instance, const std::string& files_folder, const std::string& executable_path);
  ~Program();

  Calibration engine;
  TForm1 form;
  MainForm behaviour;
  std::unique_ptr<TFError> report;
};

// The whole program: shows the main window and handles input until it is closed.
int RunProgram(HINSTANCE instance, int show_command);

}  // namespace calibrella::win32
