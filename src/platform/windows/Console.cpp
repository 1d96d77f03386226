// The console on Windows: its code page and escapes, its window's width, and the arguments
// from the wide command line with their wildcards expanded.
#include "platform/Console.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/WideText.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace calibrella {
namespace {

// What the program changed in its console, to be put back when it ends: the console is the
// command shell's, which goes on after the program.
UINT g_saved_code_page = 0;
HANDLE g_mode_handle = nullptr;
DWORD g_saved_mode = 0;

void RestoreConsole() {
  if (g_saved_code_page != 0) ::SetConsoleOutputCP(g_saved_code_page);
  if (g_mode_handle != nullptr) ::SetConsoleMode(g_mode_handle, g_saved_mode);
}

void RestoreAtExit() {
  static const bool registered = std::atexit(RestoreConsole) == 0;
  (void)registered;
}

bool IsPathSeparatorOrDrive(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

void PrepareConsoleOutput() {
  // 0 without a console (output to files and pipes only): nothing to set.
  const UINT code_page = ::GetConsoleOutputCP();
  if (code_page == 0 || code_page == CP_UTF8) return;
  if (::SetConsoleOutputCP(CP_UTF8)) {
    g_saved_code_page = code_page;
    RestoreAtExit();
  }
}

int StandardErrorColumns() {
  if (!::_isatty(::_fileno(stderr))) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

bool StandardErrorErases() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
    return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles before Windows 10 refuse the mode: they would show the escape as text.
  if (!::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  g_mode_handle = handle;
  g_saved_mode = mode;
  RestoreAtExit();
  return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) {
  std::vector<std::string> expanded;
  for (const std::string& word : args) {
    size_t last = word.size();
    while (last > 0 && !IsPathSeparatorOrDrive(word[last - 1])) --last;
    const std::string folder = word.substr(0, last), pattern = word.substr(last);
    if (pattern.find_first_of("*?") == std::string::npos) {
      expanded.push_back(word);
      continue;
    }
    bool valid = false;
    const std::wstring wide = Wide(word, &valid);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = valid ? ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0)
                          : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = Utf8(found.cFileName);
        if (name == "." || name == "..") continue;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
          continue;
        // The system also matches the short 8.3 names ("*.fit" would find "a.fits" as
        // "A~1.FIT"): only the names the user sees count.
        if (MatchesWildcard(pattern, name)) names.push_back(name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    if (names.empty()) {
      expanded.push_back(word);
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) expanded.push_back(folder + name);
  }
  return expanded;
}

}  // namespace calibrella
