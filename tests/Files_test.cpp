#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestFiles.h"
#include "platform/Errors.h"

namespace calibrella {
namespace {

using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

bool RunningAsRoot() { return ::geteuid() == 0; }

TEST(FileExists, OnlyRegularFiles) {
  ScratchDir dir;
  WriteBytes(dir.File("a.fit"), "x");
  std::filesystem::create_directory(dir.File("d.fit"));
  EXPECT_TRUE(FileExists(dir.File("a.fit")));
  EXPECT_FALSE(FileExists(dir.File("d.fit")));
  EXPECT_FALSE(FileExists(dir.File("missing.fit")));
  EXPECT_FALSE(FileExists(""));
}

TEST(InFile, RaisesPlatformCodes) {
  ScratchDir dir;
  try {
    InFile f(dir.File("missing"));
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 2);
  }
  WriteBytes(dir.File("short"), "abc");
  InFile f(dir.File("short"));
  EXPECT_EQ(f.size(), 3u);
  char buf[8];
  try {
    f.ReadExactly(buf, 8);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 100);
  }
}

TEST(AtomicOutFile, AppearsOnlyWhenCommitted) {
  ScratchDir dir;
  const std::string target = dir.File("out.fit");
  WriteBytes(target, "old");
  {
    AtomicOutFile out(target, WriteErrors::kInOut);
    out.Write("new contents", 12);
    EXPECT_EQ(ReadBytes(target), "old");
  }  // abandoned: nothing replaced, no temporary left behind
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  AtomicOutFile out(target, WriteErrors::kInOut);
  out.Write("new", 3);
  out.Commit();
  EXPECT_EQ(ReadBytes(target), "new");
}

TEST(AtomicOutFile, ReplacesAReadOnlyFileAndKeepsItWritable) {
  ScratchDir dir;
  const std::string target = dir.File("ro.fit");
  WriteBytes(target, "old");
  ::chmod(target.c_str(), 0444);
  AtomicOutFile out(target, WriteErrors::kInOut);
  out.Write("new", 3);
  out.Commit();
  EXPECT_EQ(ReadBytes(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicOutFile, DiskFullKeepsTheOldFile) {
  ScratchDir dir;
  const std::string target = dir.File("dark_005.fit");
  WriteBytes(target, "earlier run");
  fault::FailWritesAfter(4, ENOSPC);
  try {
    AtomicOutFile out(target, WriteErrors::kInOut);
    out.Write("0123456789", 10);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Disk full");
  }
  fault::Clear();
  EXPECT_EQ(ReadBytes(target), "earlier run");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(AtomicOutFile, ReadOnlyDirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("locked"));
  ::chmod(dir.File("locked").c_str(), 0555);
  if (RunningAsRoot()) GTEST_SKIP() << "root ignores directory permissions";
  try {
    AtomicOutFile out(dir.File("locked/x.fit"), WriteErrors::kInOut);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "File access denied");
  }
  try {
    AtomicOutFile out(dir.File("locked/tiempos.ini"), WriteErrors::kStream);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File("locked/tiempos.ini"));
  }
}

TEST(AtomicOutFile, TargetThatIsADirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("sub.fit"));
  try {
    AtomicOutFile out(dir.File("sub.fit"), WriteErrors::kInOut);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 5);
  }
}

}  // namespace
}  // namespace calibrella
