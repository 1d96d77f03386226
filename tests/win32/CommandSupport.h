// What the tests of the Windows window's commands share (Commands_test.cpp, Menu_test.cpp):
// a consistent frame set, the command-line tool run beside the window, Windows paths, and a
// fixture that fills the lists as the open dialog does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "WindowTestSupport.h"
#include "win32/WinText.h"

namespace calibrella::test {

struct FrameSet {
  std::vector<std::string> bias, darks;
};

inline FrameSet WriteFrameSet(const std::string& folder) {
  FrameSet set;
  const std::vector<uint16_t> bias_pixels = {1000, 1001, 1002, 1003, 1004, 1005,
                                             1006, 1007, 1008, 1009, 1010, 1011};
  for (int i = 0; i < 10; ++i) {
    set.bias.push_back(folder + "bias_" + std::to_string(i) + ".fit");
    std::vector<uint16_t> bias = bias_pixels;
    bias[static_cast<size_t>(i)] += static_cast<uint16_t>(7 * i);  // a little noise
    WriteFrame(set.bias.back(), 4, 3, bias, "0", "-10.0");
    set.darks.push_back(folder + "dark_" + std::to_string(i) + ".fit");
    std::vector<uint16_t> dark(12, static_cast<uint16_t>(1060 + 3 * i));
    dark[11 - static_cast<size_t>(i)] += 400;  // a hot pixel that moves
    WriteFrame(set.darks.back(), 4, 3, dark, "60", "-10.0");
  }
  return set;
}

// Runs a Windows program and gives its exit code.
inline DWORD RunProgram(const std::wstring& command_line) {
  // Its status lines and report go nowhere: the test compares the files.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line;
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(null);
  if (!started) return 0xFFFFFFFF;
  ::WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

// A build path as Windows names it: a Unix path (under Wine) lies on drive Z:.
inline std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = win32::Wide(path);
  if (!wide.empty() && wide[0] == L'/') {
    for (wchar_t& c : wide) {
      if (c == L'/') c = L'\\';
    }
    wide = L"Z:" + wide;
  }
  return wide;
}

// A path with the system's own separator throughout, as a user types it into the dialog.
inline std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

inline std::wstring Quoted(const std::string& text) { return L"\"" + win32::Wide(text) + L"\""; }

class CommandTest : public WindowTest {
 protected:
  void Fill(HWND list, const std::vector<std::string>& names) {
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& name : names) {
      ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::Wide(name).c_str()));
    }
  }
};

}  // namespace calibrella::test
