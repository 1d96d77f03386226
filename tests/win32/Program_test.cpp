// The real Calibrella.exe, started as a user starts it: its main window appears under its
// title with the client area of the layout, and a close ends the program, which leaves
// the default times beside the executable. The executable carries the program's icon and
// its manifest.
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

// The executable, loaded for its resources only.
HMODULE ProgramResources() {
  std::string source = CALIBRELLA_EXE;
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  return ::LoadLibraryExW(win32::Wide(source).c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

// The icon resource of the executable: one icon with a picture for each size Windows shows
// it at, the small (16) and large (32) icons at 100 to 200 % scale, and 48.
TEST(ProgramFileTest, TheExecutableCarriesItsIconAtEveryScale) {
  HMODULE exe = ProgramResources();
  ASSERT_NE(exe, nullptr);
  HRSRC group = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // icon group
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(exe, group)));
  ASSERT_NE(bytes, nullptr);
  // The group: reserved, type 1, count, then 14 bytes per picture starting with its width.
  const int count = bytes[4] | bytes[5] << 8;
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) widths.push_back(bytes[6 + 14 * i]);
  EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64}));
  ::FreeLibrary(exe);
}

// The manifest the system reads when it starts the program: the common controls of version
// 6, and per-monitor dpi awareness (version 2, else 1, else the whole system's scale), so
// that Windows never stretches the window as a picture.
TEST(ProgramFileTest, TheManifestAsksForCommonControls6AndPerMonitorScale) {
  HMODULE exe = ProgramResources();
  ASSERT_NE(exe, nullptr);
  HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(exe, found)));
  ASSERT_NE(bytes, nullptr);
  const std::string manifest(bytes, ::SizeofResource(exe, found));
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">true/pm</dpiAware>",
        ">PerMonitorV2, PerMonitor</dpiAwareness>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  ::FreeLibrary(exe);
}

}  // namespace
}  // namespace calibrella::test
