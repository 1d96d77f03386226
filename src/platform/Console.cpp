/*
 * Asks the system for the width of standard error and for the argument words, with separate
 * Windows and POSIX code. RunCli takes a width of 0 as no terminal, so a terminal of unknown width
 * must still give a positive number.
 */
#include "platform/Console.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdio>

namespace calibrella {

int StandardErrorColumns() {
#if defined(_WIN32)
  if (!::_isatty(::_fileno(stderr))) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both edges belong to the window, hence the + 1: Left 0 and Right 119 give 120.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
#else
  if (!::isatty(STDERR_FILENO)) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
#endif
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
      // With length -1 the count n includes the terminating zero. A failed conversion gives 0 and
      // adds an empty argument, so the later ones keep their positions.
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string arg(static_cast<size_t>(n > 0 ? n : 1), '\0');
      if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
      arg.resize(arg.size() - 1);  // the terminating zero
      args.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return args;
  }
#endif
  // Also reached on Windows when the wide command line cannot be split. With argc 0 the range is
  // empty instead of starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace calibrella
