// Starts a program as the user does (through the Start menu's shortcut, or the program
// itself) and reports on its main window, for scripts/try-packages.sh under Wine:
//
//   window_probe.exe <shortcut or program> <window title> <folder>
//
// Waits up to 60 s for a visible top-level window with exactly that title, prints
// "client <width>x<height>" of its client area and makes <folder>\shown; then waits for
// <folder>\close (the script takes its screenshot meanwhile), closes the window as its
// close box does, and waits for the program to end. Prints "exit <code>" and returns 0
// when all of this happened, 1 otherwise.
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  const wchar_t* title;
  HWND window;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t text[256];
  if (::IsWindowVisible(hwnd) && ::GetWindowTextW(hwnd, text, 256) > 0 &&
      std::wcscmp(text, search->title) == 0) {
    search->window = hwnd;
    return FALSE;
  }
  return TRUE;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: window_probe <programa> <título> <carpeta>\n");
    return 2;
  }
  const std::wstring folder = std::wstring(argv[3]) + L"\\";
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS;
  run.lpFile = argv[1];
  run.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&run)) {
    std::fprintf(stderr, "cannot start the program (%lu)\n", ::GetLastError());
    return 1;
  }
  Search search{argv[2], nullptr};
  for (int i = 0; i < 600 && search.window == nullptr; ++i) {
    ::EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
    if (search.window == nullptr) ::Sleep(100);
  }
  if (search.window == nullptr) {
    std::fprintf(stderr, "no window with that title\n");
    return 1;
  }
  RECT client;
  ::GetClientRect(search.window, &client);
  std::printf("client %ldx%ld\n", client.right - client.left, client.bottom - client.top);
  std::fflush(stdout);

  DWORD process_id = 0;
  ::GetWindowThreadProcessId(search.window, &process_id);
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  ::CloseHandle(::CreateFileW((folder + L"shown").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr));
  for (int i = 0; i < 1200 && !Exists(folder + L"close"); ++i) ::Sleep(100);

  ::PostMessageW(search.window, WM_CLOSE, 0, 0);
  if (process == nullptr || ::WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the program did not end\n");
    return 1;
  }
  DWORD code = 1;
  ::GetExitCodeProcess(process, &code);
  std::printf("exit %lu\n", code);
  return 0;
}
