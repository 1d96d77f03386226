// The console on Windows: its window's width, and the arguments from the wide command line.
#include "platform/Console.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "platform/windows/WideText.h"

namespace calibrella {

int StandardErrorColumns() {
  if (!::_isatty(::_fileno(stderr))) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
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

namespace {

std::atomic<bool> interrupted{false};

// Ctrl-C and Ctrl-Break are noted (the first time) and go no further; a second one, or
// the console closing, goes on to the handlers before this one and the system's end.
BOOL WINAPI NoteInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupts() {
  static const bool installed = ::SetConsoleCtrlHandler(NoteInterrupt, TRUE) != 0;
  (void)installed;
}

bool InterruptRequested() { return interrupted.load(); }
void RequestInterrupt() { interrupted.store(true); }
void ClearInterrupt() { interrupted.store(false); }

}  // namespace calibrella
