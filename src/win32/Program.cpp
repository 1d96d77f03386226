/*
 * Works out where the program's files live, then builds and runs the window program with that
 * folder. A Program ties the behaviour to the main window before the report window is made, and
 * unties both before its members are destroyed.
 */
#include "win32/Program.h"

#include <shlobj.h>

#include "platform/DirAccess.h"
#include "platform/Files.h"
#include "ui/WindowRules.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

std::string UserDataFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) {
    folder = Utf8(path);
  }
  ::CoTaskMemFree(path);
  if (folder.empty()) {
    const wchar_t* env = _wgetenv(L"APPDATA");
    if (env != nullptr) folder = Utf8(env);
  }
  // With no folder from either source the empty text goes back unchanged; appending to it would
  // make a relative path.
  if (folder.empty()) return folder;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "Calibrella\\";
}

std::string FilesFolderOf(const std::string& program_dir) {
  const bool own_folder =
      DirectoryWritable(program_dir) && !FileExists(program_dir + kInstalledMarker);
  return FilesFolder(program_dir, own_folder, own_folder ? std::string() : UserDataFolder());
}

std::string ProgramFilesFolder() { return FilesFolderOf(ExecutableDir()); }

Program::Program(HINSTANCE instance, const std::string& files_folder,
                 const std::string& executable_path)
    : form(instance), behaviour(engine, form, files_folder, executable_path) {
  form.Attach(&behaviour);
  behaviour.OnCreate();
  report = std::make_unique<TFError>(instance, form.Handle());
  form.SetReportWindow(report.get());
}

// Members are destroyed in reverse order, report and behaviour before form, so the window must
// drop both pointers first.
Program::~Program() {
  form.SetReportWindow(nullptr);
  form.Attach(nullptr);
}

int RunProgram(HINSTANCE instance, int show_command) {
  Program program(instance, ProgramFilesFolder(), ExecutablePath());
  program.form.Show(show_command);
  return TForm1::RunMessageLoop();
}

}  // namespace calibrella::win32
