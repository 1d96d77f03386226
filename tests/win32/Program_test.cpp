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

class ProgramTest : public WindowTest {
 protected:
  // Starts a copy of Calibrella.exe in the scratch folder and finds its main window.
  void StartProgram() {
    const std::string exe = File("Calibrella.exe");
    std::string source = CALIBRELLA_EXE;
    if (!source.empty() && source[0] == '/') source = "Z:" + source;
    std::filesystem::copy_file(PathOf(source), PathOf(exe));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring line = L"\"" + win32::Wide(exe) + L"\"";
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &process_));
    found_ = Found{process_.dwProcessId, nullptr};
    for (int i = 0; i < 600 && found_.window == nullptr; ++i) {
      ::EnumWindows(&MainWindowOf, reinterpret_cast<LPARAM>(&found_));
      if (found_.window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(found_.window, nullptr) << "no window titled Calibrella (14/12/2006)";
  }
  // Closes the window as its close box does; the program's exit code.
  DWORD CloseProgram() {
    ::PostMessageW(found_.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(::WaitForSingleObject(process_.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  void TearDown() override {
    if (process_.hProcess != nullptr) {
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 1);
      }
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
    WindowTest::TearDown();
  }
  RECT ClientArea() const {
    RECT client{};
    ::GetClientRect(found_.window, &client);
    return client;
  }

  PROCESS_INFORMATION process_{};
  Found found_{0, nullptr};
};

TEST_F(ProgramTest, TheProgramShowsItsWindowAndEndsWhenItIsClosed) {
  StartProgram();
  if (HasFatalFailure()) return;
  EXPECT_EQ(ClientArea().right, 508);
  EXPECT_EQ(ClientArea().bottom, 463);
  EXPECT_EQ(CloseProgram(), 0u);
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), kDefaultMemo);
}

// Wine's dpi, the user's setting, for the programs started while it is set (Windows reads
// it at logon only). The former setting comes back as soon as the program has started.
class WineDpi {
 public:
  explicit WineDpi(DWORD dpi) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof former_;
    had_ = ::RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&former_),
                              &size) == ERROR_SUCCESS;
    ::RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~WineDpi() { Restore(); }
  void Restore() {
    if (key_ == nullptr) return;
    if (had_) {
      ::RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&former_),
                       sizeof former_);
    } else {
      ::RegDeleteValueW(key_, kValue);
    }
    ::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  static constexpr wchar_t kValue[] = L"LogPixels";
  HKEY key_ = nullptr;
  DWORD former_ = 0;
  bool had_ = false;
};

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The real program at 150 %: its manifest makes it aware of the scale, and it lays itself
// out at that scale (a program unaware of it would keep its 96-dpi size and controls).
TEST_F(ProgramTest, AtAnotherScaleTheProgramLaysItselfOutForIt) {
  if (!UnderWine()) GTEST_SKIP() << "Windows takes a new dpi setting at the next logon only";
  {
    WineDpi dpi(144);
    StartProgram();
  }
  if (HasFatalFailure()) return;
  EXPECT_EQ(ClientArea().right, 762);
  EXPECT_EQ(ClientArea().bottom, 695);
  const RECT list = PlaceOf(::GetDlgItem(found_.window, win32::TForm1::kFirstControlId));
  EXPECT_EQ(list.left, 150);
  EXPECT_EQ(list.top, 18);
  EXPECT_EQ(list.right, 734);
  EXPECT_EQ(list.bottom, 168);
  EXPECT_EQ(CloseProgram(), 0u);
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
