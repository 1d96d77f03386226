// The real Calibrella.exe, started as a user starts it: its main window appears under its
// title with the client area of the layout, and a close ends the program, which leaves
// the default times beside the executable. The executable carries the program's icon.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "WindowTestSupport.h"
#include "win32/WinText.h"

namespace calibrella::test {
namespace {

struct Found {
  DWORD process;
  HWND window;
};

BOOL CALLBACK MainWindowOf(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD process = 0;
  ::GetWindowThreadProcessId(hwnd, &process);
  if (process == found->process && ::IsWindowVisible(hwnd) &&
      TextOf(hwnd) == "Calibrella (14/12/2006)") {
    found->window = hwnd;
    return FALSE;
  }
  return TRUE;
}

class ProgramTest : public WindowTest {};

TEST_F(ProgramTest, TheProgramShowsItsWindowAndEndsWhenItIsClosed) {
  const std::string exe = File("Calibrella.exe");
  std::string source = CALIBRELLA_EXE;
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  std::filesystem::copy_file(PathOf(source), PathOf(exe));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + win32::Wide(exe) + L"\"";
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
  Found found{pi.dwProcessId, nullptr};
  for (int i = 0; i < 600 && found.window == nullptr; ++i) {
    ::EnumWindows(&MainWindowOf, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(found.window, nullptr) << "no window titled Calibrella (14/12/2006)";
  RECT client;
  ::GetClientRect(found.window, &client);
  EXPECT_EQ(client.right, 508);
  EXPECT_EQ(client.bottom, 463);

  ::PostMessageW(found.window, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), kDefaultMemo);
}

// An installed copy (the installer's marker beside it) keeps its files in the user's
// application data folder although its own folder can be written; a plain copy keeps them
// beside it.
TEST(ProgramFilesFolderTest, AnInstalledCopyUsesTheUserFolderAPlainCopyItsOwn) {
  ScratchDir dir;
  const std::string folder = dir.Dir();
  ASSERT_FALSE(win32::UserDataFolder().empty());
  EXPECT_EQ(win32::FilesFolderOf(folder), folder);
  WriteBytes(dir.File(win32::kInstalledMarker), "");
  EXPECT_EQ(win32::FilesFolderOf(folder), win32::UserDataFolder());
}

// The icon resource of the executable: one icon with pictures of 16, 32 and 48 pixels.
TEST(ProgramFileTest, TheExecutableCarriesItsIconIn16To48Pixels) {
  std::string source = CALIBRELLA_EXE;
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  HMODULE exe = ::LoadLibraryExW(win32::Wide(source).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC group = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // icon group
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(exe, group)));
  ASSERT_NE(bytes, nullptr);
  // The group: reserved, type 1, count, then 14 bytes per picture starting with its width.
  const int count = bytes[4] | bytes[5] << 8;
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) widths.push_back(bytes[6 + 14 * i]);
  EXPECT_EQ(widths, (std::vector<int>{16, 32, 48}));
  ::FreeLibrary(exe);
}

}  // namespace
}  // namespace calibrella::test
