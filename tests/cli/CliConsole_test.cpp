// calibrella-cli.exe in a Windows console, read back through the console's own interface:
// the Spanish texts as the console shows them, the status line erased where the console
// takes escapes, and file arguments' wildcards expanded as the shells of Windows leave them
// to the program. The program shares this test's console; without one (output to a pipe)
// the console tests are skipped (the build runs them on a pseudo-terminal, where Wine gives
// the program a console).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/Console.h"
#include "platform/windows/WideText.h"

namespace calibrella {
namespace {

using Words = std::vector<std::string>;
using test::ScratchDir;

// The console's screen buffer, when this process has one.
HANDLE ScreenBuffer() {
  static const HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  return screen != INVALID_HANDLE_VALUE && ::GetConsoleMode(screen, &mode) ? screen : nullptr;
}

struct Shown {
  DWORD status = 0;
  std::vector<std::string> lines;  // the screen's rows the run wrote, without trailing blanks
};

// Runs calibrella-cli.exe with args in the folder cwd, in this console, and reads what it
// left on the screen.
Shown RunInConsole(const Words& args, const std::string& cwd) {
  const HANDLE screen = ScreenBuffer();
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ::GetConsoleScreenBufferInfo(screen, &before);
  std::wstring command = L"\"" + Wide(CALIBRELLA_CLI_EXE) + L"\"";
  for (const std::string& a : args) command += L" \"" + Wide(a) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  Shown shown;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Wide(cwd).c_str(), &start, &process)) {
    ADD_FAILURE() << "CreateProcessW " << ::GetLastError();
    return shown;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &shown.status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ::GetConsoleScreenBufferInfo(screen, &after);
  // The rows from where the cursor stood to where it stands (a buffer that scrolled keeps
  // its last rows).
  const SHORT width = after.dwSize.X;
  SHORT first = before.dwCursorPosition.Y;
  const SHORT rows = static_cast<SHORT>(after.dwCursorPosition.Y - first + 1);
  if (after.dwCursorPosition.Y < first) first = 0;
  for (SHORT y = first; y < first + rows; ++y) {
    std::wstring row(static_cast<size_t>(width), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(width), COORD{0, y},
                                  &read);
    row.resize(read);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    shown.lines.push_back(Utf8(row));
  }
  while (!shown.lines.empty() && shown.lines.back().empty()) shown.lines.pop_back();
  return shown;
}

bool Holds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class CliConsole : public testing::Test {
 protected:
  void SetUp() override {
    if (ScreenBuffer() == nullptr) GTEST_SKIP() << "no console";
  }
  ScratchDir work_;
};

TEST_F(CliConsole, SpanishTextsAreShownAsWritten) {
  const Shown shown = RunInConsole({"--bias", "b", "--dark", "d", "--name", "a", "--tiempo"},
                                   work_.path().string());
  EXPECT_EQ(shown.status, 2u);
  ASSERT_FALSE(shown.lines.empty());
  EXPECT_EQ(shown.lines.back(), "calibrella-cli: opción desconocida: --tiempo");
}

TEST_F(CliConsole, ARunEndsWithItsFinalTextAndNoEscapeShows) {
  std::filesystem::create_directories(work_.File("bias"));
  std::filesystem::create_directories(work_.File("darks"));
  for (int i = 1; i <= 10; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    test::WriteFrame(work_.File("bias/b" + n + ".FIT"), 4, 3, std::vector<uint16_t>(12, 1000),
                     "0.0", "-10");
    test::WriteFrame(work_.File("darks/d" + n + ".fit"), 4, 3, std::vector<uint16_t>(12, 1060),
                     "60", "-10");
  }
  // The wildcards as cmd.exe passes them: unexpanded, here in quotes.
  const Shown shown = RunInConsole(
      {"--bias", "bias\\*.fit", "--dark", "darks\\d??.FIT", "--name", "dk", "--times", "5"},
      work_.path().string());
  EXPECT_EQ(shown.status, 0u);
  ASSERT_FALSE(shown.lines.empty());
  EXPECT_EQ(shown.lines.back(), "Proceso finalizado");
  EXPECT_FALSE(Holds(shown.lines, "[K")) << shown.lines.back();
  EXPECT_TRUE(std::filesystem::exists(work_.File("dk_005.fit")));
}

TEST(ExpandWildcards, AWordMatchesTheNamesUsersSeeInItsFolder) {
  ScratchDir dir;
  for (const char* name : {"b.FIT", "a.fit", "c.fits", "h.fit", "x.txt"})
    test::WriteBytes(dir.File(name), "");
  ::SetFileAttributesW(Wide(dir.File("h.fit")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  std::filesystem::create_directory(dir.File("sub.fit"));
  const std::string folder = dir.Dir();
  struct Case {
    Words args, expanded;
  } cases[] = {
      {{"--bias", folder + "*.fit"},
       {"--bias", folder + "a.fit", folder + "b.FIT", folder + "sub.fit"}},
      {{folder + "?.fits", "5,7"}, {folder + "c.fits", "5,7"}},
      {{folder + "*.none", "--name=*"}, {folder + "*.none", "--name=*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ExpandWildcards(c.args), c.expanded);
  }
}

}  // namespace
}  // namespace calibrella
