// The window rules that do not need the toolkit: the caption, the folder of the program's
// files, the pacing of event processing, and whether a folder can be written.
#include "ui/WindowRules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "platform/DirAccess.h"

namespace calibrella::test {
namespace {

using namespace std::chrono_literals;

TEST(ApplicationTitle, KeepsTheFirstLetterAndLowersTheRest) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/calibrella", "calibrella"},
      {"C:\\Programas\\CALIBRELLA.EXE", "Calibrella"},
      {"/opt/CaLiBrElLa", "Calibrella"},
      {"/opt/mi.programa.exe", "mi.programa"},  // only the last extension goes
      {"D:ÁRBOL.EXE", "Árbol"},                 // Latin-1 letters in UTF-8
      {"/opt/ÑANDÚ×2", "Ñandú×2"},              // the multiplication sign is no letter
      {"/opt/.oculto", ".oculto"},
      {"calibrella.exe", "calibrella"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ApplicationTitle(c.path), c.title);
  }
}

TEST(FilesFolder, TheProgramFolderWhileWritableElseTheUserFolder) {
  EXPECT_EQ(FilesFolder("/opt/cal/", true, "/home/u/.local/share/calibrella"), "/opt/cal/");
  EXPECT_EQ(FilesFolder("/usr/bin/", false, "/home/u/.local/share/calibrella"),
            "/home/u/.local/share/calibrella/");
  EXPECT_EQ(FilesFolder("/usr/bin/", false, "/home/u/data/"), "/home/u/data/");
  EXPECT_EQ(FilesFolder("/usr/bin/", false, ""), "/usr/bin/");  // no user folder known
}

TEST(EventPacer, RunsAtMostEveryIntervalAndAfterTheLastTextOfAKind) {
  EventPacer pacer;
  const auto t0 = EventPacer::Clock::time_point{} + 1h;
  const StatusKind verifying = StatusKind::kVerifying, reading = StatusKind::kReadingBias;
  EXPECT_FALSE(pacer.Pending());
  EXPECT_FALSE(pacer.RunBefore(verifying));
  EXPECT_TRUE(pacer.Shown(verifying, t0));  // the first text is seen at once
  pacer.Ran(t0);
  EXPECT_FALSE(pacer.Pending());
  EXPECT_FALSE(pacer.RunBefore(verifying));
  EXPECT_FALSE(pacer.Shown(verifying, t0 + 1ms));
  EXPECT_FALSE(pacer.Shown(verifying, t0 + EventPacer::kInterval - 1ms));
  EXPECT_TRUE(pacer.Pending());
  // The last text of a kind is seen before one of another kind replaces it.
  EXPECT_TRUE(pacer.RunBefore(reading));
  EXPECT_FALSE(pacer.RunBefore(verifying));
  pacer.Ran(t0 + EventPacer::kInterval - 1ms);
  EXPECT_FALSE(pacer.RunBefore(reading));  // nothing waiting to be seen
  EXPECT_FALSE(pacer.Shown(reading, t0 + EventPacer::kInterval));
  EXPECT_TRUE(pacer.Shown(reading, t0 + 2 * EventPacer::kInterval));
  EXPECT_GE(EventPacer::kInterval, 20ms);
  EXPECT_LE(EventPacer::kInterval, 50ms);
}

TEST(DirectoryWritable, OnlyAnExistingFolderThatMayBeWritten) {
  ScratchDir dir;
  WriteBytes(dir.File("plain.txt"), "x");
  std::filesystem::create_directory(dir.File("closed"));
  chmod(dir.File("closed").c_str(), 0555);
  {
    ObeyFilePermissions as_a_user;
    EXPECT_TRUE(DirectoryWritable(dir.Dir()));
    EXPECT_TRUE(DirectoryWritable(dir.File("")));
    EXPECT_FALSE(DirectoryWritable(dir.File("closed")));
    EXPECT_FALSE(DirectoryWritable(dir.File("missing")));
    EXPECT_FALSE(DirectoryWritable(dir.File("plain.txt")));
  }
  chmod(dir.File("closed").c_str(), 0755);
}

}  // namespace
}  // namespace calibrella::test
