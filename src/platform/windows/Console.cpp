// The console on Windows: wide-character writes, its width, and the arguments from the wide
// command line with their wildcards expanded.
#include "platform/Console.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/windows/WideText.h"

namespace calibrella {
namespace {

// The console behind a stream, or nullptr when it goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t os = ::_get_osfhandle(::_fileno(stream));
  if (os == -1) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool IsPathSeparatorOrDrive(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

void WriteText(std::FILE* stream, std::string_view text) {
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // The C runtime's bytes to a console are read in its code page (or, in some runtimes,
  // the system's ANSI one): wide characters are read as they are.
  std::fflush(stream);
  const std::wstring wide = Wide(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0)
      return;
    done += written;
  }
}

int StandardErrorColumns() {
  // A console, not any character device (the C runtime takes NUL for a terminal).
  const HANDLE console = ConsoleOf(stderr);
  if (console == nullptr) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

bool StandardErrorErases() {
  // Windows 10's console takes the escape once its virtual-terminal processing is turned
  // on, earlier ones show it as text, and Wine's accepts the mode and still shows it: the
  // line is erased with blanks in every console, which each of them shows alike.
  return false;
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
bool catching = false;

// Ctrl-C and Ctrl-Break are noted (the first time) and go no further; a second one, or
// the console closing, goes on to the handlers before this one and the system's end.
BOOL WINAPI NoteInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupts() {
  if (!catching) catching = ::SetConsoleCtrlHandler(NoteInterrupt, TRUE) != 0;
}

void StopCatchingInterrupts() {
  if (catching) ::SetConsoleCtrlHandler(NoteInterrupt, FALSE);
  catching = false;
}

bool InterruptRequested() { return interrupted.load(); }
void RequestInterrupt() { interrupted.store(true); }
void ClearInterrupt() { interrupted.store(false); }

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
