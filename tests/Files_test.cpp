/*
 * Exercises the platform file layer on real files in scratch folders: path helpers, error codes,
 * and above all output files that must leave the old contents in place when a write is abandoned,
 * refused or cut short. Many of the write cases go through WriteThrough, which turns an exception
 * into its text, and then read the target back and list its folder to show that no temporary file
 * remains. Faults, named temporaries and interrupt cleanup are driven through the switches in
 * fault, which hold from one call to the next and so have to be set back. The POSIX part adds
 * permissions, links, FIFOs and processes stopped by signals.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "TestFiles.h"
#include "platform/DirAccess.h"
#include "platform/Errors.h"

namespace calibrella {
namespace {

using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

namespace fs = std::filesystem;

#if !defined(_WIN32)
// Root passes permission checks whatever the mode bits say, so a test that expects a 0555 folder
// to refuse a file means nothing under it. The effective id is the one the system checks.
bool RunningAsRoot() { return ::geteuid() == 0; }
#endif

// The names in a folder (a temporary file left behind shows up here).
std::set<std::string> Names(const fs::path& dir) {
  // Lists one level only: subfolders appear by name, their contents do not, and an empty folder
  // gives an empty set.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Writes bytes through an output file and commits it; gives the failure text, "" when none.
std::string WriteThrough(const std::string& path, WriteErrors errors, const std::string& bytes) {
  try {
    // The writer is destroyed on leaving the try block, before the handler runs. The caller
    // therefore finds the file closed, and abandoned if it was not committed, when it looks at the
    // folder.
    AtomicOutFile out(path, errors);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(NoOneWritesTo, TellsAFileStillBeingWrittenWhereTheSystemCan) {
  ScratchDir dir;
  const std::string path = dir.File("light.fit");
  {
    std::ofstream writer(test::PathOf(path), std::ios::binary);
    writer << "SIMPLE";
    // The flush hands the bytes to the system while the file stays open, so the check below meets
    // an open writer and not merely an empty file.
    writer.flush();
#ifdef _WIN32
    EXPECT_FALSE(NoOneWritesTo(path));
#else
    EXPECT_TRUE(NoOneWritesTo(path));  // POSIX cannot tell: the size and contents do
#endif
  }
  // The writer's scope has ended and closed the file, so the same question now gets yes on both
  // systems.
  EXPECT_TRUE(NoOneWritesTo(path));
  EXPECT_TRUE(NoOneWritesTo(dir.File("missing.fit")));
}

TEST(FileExists, OnlyRegularFiles) {
  ScratchDir dir;
  WriteBytes(dir.File("a.fit"), "x");
  // A folder whose name ends like a frame's shows that the kind of entry decides, not the
  // extension.
  std::filesystem::create_directory(dir.File("d.fit"));
  EXPECT_TRUE(FileExists(dir.File("a.fit")));
  EXPECT_FALSE(FileExists(dir.File("d.fit")));
  EXPECT_FALSE(FileExists(dir.File("missing.fit")));
  EXPECT_FALSE(FileExists(""));
}

TEST(DirectoryOf, SplitsAtTheSystemsSeparators) {
  // One path with the folder expected on either system. The separator is kept in the result, and a
  // bare name gives "". In C:\noche/sub\x.fit POSIX knows only the slash and cuts after C:\noche/,
  // while Windows takes both signs and cuts after the last one, giving C:\noche/sub\. C:x.fit has
  // no separator, yet on Windows the drive part C: must stay, since it says where the file is.
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"dk_005.fit", "", ""},
      {"out/dk_005.fit", "out/", "out/"},
      {"/tmp/a/b.fit", "/tmp/a/", "/tmp/a/"},
      {"C:\\noche\\dk_005.fit", "", "C:\\noche\\"},
      {"C:\\noche/sub\\x.fit", "C:\\noche/", "C:\\noche/sub\\"},
      {"C:x.fit", "", "C:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
#if defined(_WIN32)
    EXPECT_EQ(DirectoryOf(c.path), c.windows);
#else
    EXPECT_EQ(DirectoryOf(c.path), c.posix);
#endif
  }
}

TEST(ExecutableDir, HoldsTheRunningProgram) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  // The trailing separator is part of the contract: ExecutablePath() below has to begin with
  // exactly this text.
  EXPECT_TRUE(IsPathSeparator(dir.back()));
  bool found = false;
  // stem() drops an extension such as .exe, so one name serves both systems. The test depends on
  // the program being built as core_tests.
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(dir)))
    found = found || entry.path().stem() == "core_tests";
  EXPECT_TRUE(found) << dir;
  // The path itself: that folder and the program's own name.
  const std::string path = ExecutablePath();
  EXPECT_EQ(path.substr(0, dir.size()), dir);
  EXPECT_EQ(PathFromUtf8(path).stem(), "core_tests") << path;
}

TEST(IoCodes, WindowsErrorsAsThePlatformsCodes) {
  // Several system errors fold into one code: 5 and 32 both mean access denied, 39 and 112 both a
  // full disk, 3 and 123 both an invalid name. The mapping is a plain function of the number, so
  // it is checked on POSIX systems too.
  const std::pair<unsigned long, int> cases[] = {
      {2, io_code::kFileNotFound},      {3, io_code::kInvalidFilename},
      {123, io_code::kInvalidFilename}, {4, io_code::kTooManyOpenFiles},
      {5, io_code::kAccessDenied},      {32, io_code::kAccessDenied},
      {38, io_code::kReadBeyondEnd},    {112, io_code::kDiskFull},
      {39, io_code::kDiskFull},         {1117, io_code::kDeviceFailure},
  };
  for (const auto& [err, code] : cases) {
    SCOPED_TRACE(err);
    EXPECT_EQ(IoCodeFromWindowsError(err), code);
  }
}

TEST(InFile, RaisesPlatformCodes) {
  ScratchDir dir;
  try {
    InFile f(dir.File("missing"));
    // FAIL() returns from the test, so reaching it means that the constructor accepted a missing
    // file.
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 2);
  }
  WriteBytes(dir.File("short"), "abc");
  InFile f(dir.File("short"));
  EXPECT_EQ(f.size(), 3u);
  char buf[8];
  try {
    // Eight bytes are asked of a file of three. A short read has to raise an error, not hand back
    // the three bytes as if they were enough.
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
    // The twelve bytes are already written, but without Commit() a reader of the target still sees
    // the old file.
    EXPECT_EQ(ReadBytes(target), "old");
  }  // abandoned: nothing replaced, no temporary left behind
  EXPECT_EQ(ReadBytes(target), "old");
  // The count covers whatever lies in the folder: the target alone gives 1, a temporary left
  // behind would give 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  AtomicOutFile out(target, WriteErrors::kInOut);
  out.Write("new", 3);
  out.Commit();
  // The new contents are visible as soon as Commit() returns, while the writer itself still
  // exists.
  EXPECT_EQ(ReadBytes(target), "new");
}

TEST(AtomicOutFile, DiskFullKeepsTheOldFile) {
  ScratchDir dir;
  const std::string target = dir.File("dark_005.fit");
  WriteBytes(target, "earlier run");
  // The fault strikes after 4 bytes, so the single write of 10 fails part way with ENOSPC, and
  // Commit() is never reached.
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

#if !defined(_WIN32)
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
    // The same refusal under kStream is another exception type, and its text carries the path.
    // Under kInOut the text is the bare system message, so callers that catch or print one kind
    // cannot simply switch to the other.
    AtomicOutFile out(dir.File("locked/tiempos.ini"), WriteErrors::kStream);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.File("locked/tiempos.ini"));
  }
}
#endif

TEST(AtomicOutFile, TargetThatIsADirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("sub.fit"));
  try {
    // The constructor itself must refuse: no Write() or Commit() follows that could find the
    // folder later.
    AtomicOutFile out(dir.File("sub.fit"), WriteErrors::kInOut);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 5);
  }
}

TEST(AtomicOutFile, AnInterruptionRemovesTheTemporaryNameOfAFileBeingWritten) {
  // What Ctrl-C (and on POSIX systems SIGTERM and SIGHUP) does before the program ends,
  // while the writer still holds its file open.
  ScratchDir dir;
  fault::UseNamedTemporaries(true);
  AtomicOutFile out(dir.File("dk_005.fit"), WriteErrors::kInOut);
  // The choice is made when the writer is created, so the switch can go back at once while this
  // writer keeps its named temporary.
  fault::UseNamedTemporaries(false);
  out.Write("half a frame", 12);
  const std::set<std::string> names = Names(dir.path());
  // The target does not exist yet, so the one name in the folder must be the temporary's.
  ASSERT_EQ(names.size(), 1u);
  const std::string temp = dir.File(*names.begin());
  // Runs the cleanup without ending the process. The writer is still alive afterwards, and its
  // destructor later meets a temporary that has already been dealt with.
  fault::RunInterruptCleanup();
  // Gone, or (where a name goes only with the last open handle) no longer to be opened.
  EXPECT_FALSE(std::ifstream(test::PathOf(temp), std::ios::binary).is_open());
}

TEST(MakeDirectories, MakesTheMissingFoldersOfARelativeName) {
  ScratchDir dir;
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is set back before the final checks, and
  // the loop uses EXPECT, not ASSERT, so that a failure cannot leave the test early and skip that
  // step.
  fs::current_path(dir.path());
  std::vector<std::string> names = {"a/b/c"};
#if defined(_WIN32)
  // Drive-relative: the drive's current folder, as the system's own calls take it.
  names.push_back(dir.path().root_name().string() + "d/e");
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(MakeDirectories(name));
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
#if defined(_WIN32)
  // The drive name came without a separator, as in C:d/e, so the folders must appear under the
  // current folder and not at the root of the drive.
  EXPECT_TRUE(fs::is_directory(dir.path() / "d" / "e"));
#endif
}

TEST(AtomicOutFile, NamesUpToTheSystemLimit) {
  // A temporary name longer than its target would push a legal name over the limit.
  for (bool named : {false, true}) {
    for (size_t length : {238u, 250u, 255u}) {
      SCOPED_TRACE(std::to_string(length) + (named ? " named" : " unnamed"));
      ScratchDir dir;
      fault::UseNamedTemporaries(named);
      // Four characters go to the extension, so length is that of the whole name: 255 gives 251
      // letters and ".fit".
      const std::string name = std::string(length - 4, 'd') + ".fit";
      // The first write creates the file and the second replaces it, so both ways to the final
      // name are tried at this length.
      EXPECT_EQ(WriteThrough(dir.File(name), WriteErrors::kInOut, "new"), "");
      EXPECT_EQ(WriteThrough(dir.File(name), WriteErrors::kInOut, "newer"), "");
      fault::UseNamedTemporaries(false);
      EXPECT_EQ(ReadBytes(dir.File(name)), "newer");
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{name});
    }
  }
}

#if defined(_WIN32)

TEST(AtomicOutFile, ADeviceNameIsRefusedAsAccessDenied) {
  // These names lead to a device from whatever folder they are used in, so no scratch folder is
  // needed.
  for (const char* device : {"NUL", "CON", "COM1"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(WriteThrough(device, WriteErrors::kInOut, "report"), "File access denied");
  }
}

TEST(AtomicOutFile, AReadOnlyFileIsRefusedAndKept) {
  ScratchDir dir;
  const std::string target = dir.File("dk_005.fit");
  WriteBytes(target, "old");
  fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);  // the read-only attribute
  EXPECT_EQ(WriteThrough(target, WriteErrors::kInOut, "new"), "File access denied");
  EXPECT_EQ(WriteThrough(target, WriteErrors::kStream, "new"), "Cannot create file " + target);
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"dk_005.fit"});
  // With the attribute taken off, the same write goes through, which shows that the attribute
  // alone caused the refusals.
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(WriteThrough(target, WriteErrors::kInOut, "new"), "");
  EXPECT_EQ(ReadBytes(target), "new");
}

#else

TEST(AtomicOutFile, ANameThatLeadsToNoFileIsRefusedAsAccessDenied) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0666), 0);
  fs::create_symlink(dir.File("fifo"), dir.File("link.html"));
  // The targets are a device, a FIFO, a link that leads to the FIFO, an existing file in /proc and
  // a new name there. Refusing matters most for a privileged user: renaming a finished file over
  // /dev/null would replace the device itself.
  for (const std::string& target :
       {std::string("/dev/null"), dir.File("fifo"), dir.File("link.html"),
        std::string("/proc/version"), std::string("/proc/new.html")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(WriteThrough(target, WriteErrors::kInOut, "report"), "File access denied");
  }
  // The FIFO is still a FIFO, not a regular file put in its place.
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
}

TEST(AtomicOutFile, AWriterDroppedBeforeItsFirstWriteLeavesAFileToBeRewrittenInPlace) {
  // The check that an output can be written, made before a run, must not empty it.
  ScratchDir dir;
  // The user without privileges must be able to pass through the scratch folder to reach the
  // target.
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir.File("closed"));
  const std::string target = dir.File("closed/r.html");
  WriteBytes(target, "the earlier report");
  ::chmod(target.c_str(), 0666);
  ::chmod(dir.File("closed").c_str(), 0555);
  bool skipped = false;
  const std::string answer = test::RunUnprivileged(
      [&]() -> std::string {
        try {
          // The folder is 0555 and the file 0666, so no temporary can be made beside it and
          // rewriting in place is the only way. The probe is dropped without a write, so opening
          // must not truncate: emptying has to wait for the first Write().
          AtomicOutFile probe(target, WriteErrors::kInOut);
        } catch (const std::exception& e) {
          return e.what();
        }
        return "";
      },
      skipped);
  ::chmod(dir.File("closed").c_str(), 0777);
  // The skip comes after the folder's mode has been opened again; answer then holds the reason for
  // skipping instead of a failure text.
  if (skipped) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "");
  EXPECT_EQ(ReadBytes(target), "the earlier report");
}

TEST(AtomicOutFile, PermissionsDecideAsForAPlainWrite) {
  // Each case is a folder with at most one file, seen by a user without privileges.
  struct Case {
    const char* what;
    int file_mode;  // -1: no file
    int dir_mode;
    WriteErrors errors;
    const char* failure;  // "" when the write goes through; % stands for the path
  } cases[] = {
      {"read-only file", 0444, 0777, WriteErrors::kInOut, "File access denied"},
      {"read-only settings file", 0444, 0777, WriteErrors::kStream, "Cannot create file %"},
      {"file closed to everyone", 0000, 0777, WriteErrors::kStream, "Cannot create file %"},
      {"writable file, read-only folder", 0666, 0555, WriteErrors::kInOut, ""},
      {"writable settings file, read-only folder", 0666, 0555, WriteErrors::kStream, ""},
      {"no file, read-only folder", -1, 0555, WriteErrors::kInOut, "File access denied"},
      {"no file, writable folder", -1, 0777, WriteErrors::kStream, ""},
  };
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir.path() / c.what;
    fs::create_directory(folder);
    const std::string target = (folder / "dk_005.fit").string();
    if (c.file_mode >= 0) {
      WriteBytes(target, "old");
      ::chmod(target.c_str(), static_cast<mode_t>(c.file_mode));
    }
    ::chmod(folder.c_str(), static_cast<mode_t>(c.dir_mode));
    // Zeroed because a case without a file leaves it unfilled. It is compared only where the file
    // existed.
    struct stat before {};
    ::stat(target.c_str(), &before);

    bool skipped = false;
    const std::string answer = test::RunUnprivileged(
        [&] { return WriteThrough(target, c.errors, "new contents"); }, skipped);
    if (skipped) GTEST_SKIP() << answer;
    std::string expected = c.failure;
    // Puts the real path in place of the %, as "Cannot create file %" must end in the full target
    // name. Texts without a % stay as they are.
    if (size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, target);
    EXPECT_EQ(answer, expected);

    ::chmod(folder.c_str(), 0777);
    if (c.file_mode >= 0) {
      struct stat after {};
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      // The mask drops the file type bits that st_mode also holds, leaving the permissions and the
      // set-id and sticky bits.
      EXPECT_EQ(after.st_mode & 07777, static_cast<mode_t>(c.file_mode)) << "permissions kept";
      if (expected.empty()) {
        // The same inode number means that the old file was emptied and refilled. Writing a
        // temporary and renaming it, which a 0555 folder does not allow, would give another one.
        EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
      } else {
        ::chmod(target.c_str(), 0644);
        // The mode was opened first, since the case of mode 0000 could not be read back otherwise.
        EXPECT_EQ(ReadBytes(target), "old");
      }
    }
    if (expected.empty()) {
      EXPECT_EQ(ReadBytes(target), "new contents");
    }
    // The condition as a whole picks the count: one file if there was one before or the write
    // succeeded, none for a refused write into an empty folder.
    EXPECT_EQ(Names(folder).size(), c.file_mode >= 0 || expected.empty() ? 1u : 0u)
        << "nothing beside the file";
  }
}

TEST(AtomicOutFile, KeepsThePermissionsOfTheFileItReplaces) {
  ScratchDir dir;
  // The replacement is a new file whose mode would otherwise come from defaults and the umask, so
  // the old mode has to be carried over. Every mode here lets the owner write, which the next
  // round needs to put "old" into the same file.
  for (mode_t mode : {0600, 0640, 0664, 0755}) {
    SCOPED_TRACE(mode);
    const std::string target = dir.File("dk_005.fit");
    WriteBytes(target, "old");
    ::chmod(target.c_str(), mode);
    EXPECT_EQ(WriteThrough(target, WriteErrors::kInOut, "new"), "");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadBytes(target), "new");
  }
}

TEST(AtomicOutFile, WritesThroughSymbolicLinksAndKeepsThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string> > links;  // name, where it points
    const char* file;                                         // the file that gets the contents
    bool file_exists;
  } cases[] = {
      {"relative link", {{"dk_005.fit", "store/real.fit"}}, "store/real.fit", true},
      {"link to a file not yet made", {{"dk_005.fit", "store/new.fit"}}, "store/new.fit", false},
      {"two links in a row",
       {{"dk_005.fit", "hop.fit"}, {"hop.fit", "store/real.fit"}},
       "store/real.fit",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fs::create_directory(dir.File("store"));
    if (c.file_exists) WriteBytes(dir.File(c.file), "old");
    // A relative link is stored as given and resolved from the folder that holds the link, so
    // store/real.fit means the one inside the scratch folder.
    for (const auto& [name, to] : c.links) fs::create_symlink(to, dir.File(name));
    EXPECT_EQ(WriteThrough(dir.File("dk_005.fit"), WriteErrors::kInOut, "new"), "");
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.File(name))) << name;
      // A rename onto the link's own name would have replaced the link with a regular file and
      // left the real file old.
      EXPECT_EQ(fs::read_symlink(dir.File(name)).string(), to);
    }
    EXPECT_EQ(ReadBytes(dir.File(c.file)), "new");
    EXPECT_EQ(Names(dir.File("store")).size(), 1u) << "nothing beside the file";
  }
  // An absolute link, and a loop of links, which no write can follow.
  ScratchDir dir;
  WriteBytes(dir.File("real.fit"), "old");
  fs::create_symlink(dir.File("real.fit"), dir.File("abs.fit"));
  EXPECT_EQ(WriteThrough(dir.File("abs.fit"), WriteErrors::kInOut, "new"), "");
  EXPECT_EQ(ReadBytes(dir.File("real.fit")), "new");
  fs::create_symlink("loop2.fit", dir.File("loop1.fit"));
  fs::create_symlink("loop1.fit", dir.File("loop2.fit"));
  EXPECT_EQ(WriteThrough(dir.File("loop1.fit"), WriteErrors::kInOut, "new"), "Invalid filename");
}

// Runs f on another thread; false when it has not ended within 20 seconds (a FIFO opened
// with waiting would hold it for ever: writing to it lets it go).
bool EndsWithoutWaiting(const std::function<void()>& f, const std::string& fifo) {
  // The async policy is needed: a deferred task would not start until waited for, and wait_for
  // would then never report ready.
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  std::ofstream release(fifo);
  // A future from std::async waits for its task when destroyed, so the function could not return
  // while the task still hangs in open().
  done.wait();
  return false;
}

TEST(InFile, RefusesAFifoWithoutWaiting) {
  ScratchDir dir;
  const std::string fifo = dir.File("bias_001.fit");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string failure;
  // The failure is kept as text because an exception leaving the task would stay in the future,
  // whose result is never fetched. If nothing is refused the text stays empty and the last check
  // fails.
  auto open = [&] {
    try {
      InFile in(fifo);
    } catch (const EInOutError& e) {
      failure = e.what();
    }
  };
  ASSERT_TRUE(EndsWithoutWaiting(open, fifo)) << "open() waited for a writer";
  EXPECT_EQ(failure, "File access denied");
}

TEST(AtomicOutFile, RefusesAFifoWithoutWaiting) {
  ScratchDir dir;
  const std::string fifo = dir.File("dk_005.fit");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string failure;
  auto write = [&] { failure = WriteThrough(fifo, WriteErrors::kInOut, "new"); };
  ASSERT_TRUE(EndsWithoutWaiting(write, fifo)) << "open() waited for a reader";
  EXPECT_EQ(failure, "File access denied");
  // The FIFO is still there and no temporary was left beside it.
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"dk_005.fit"});
}

// A child process that writes a large output file over an old one and is stopped by a
// signal in the middle: afterwards the old file or the whole new one, and nothing else.
struct Interruption {
  int signal;
  bool named;  // a temporary name instead of an unnamed file
};

class InterruptedWrite : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedWrite, LeavesTheOldFileOrTheNewOneAndNothingElse) {
  const Interruption c = GetParam();
  ScratchDir dir;
  const std::string target = dir.File("dk_005.fit");
  WriteBytes(target, "old");
  // 192 chunks of 1 MiB make 201326592 bytes, enough that a signal sent shortly after the first
  // chunk normally lands in the middle of the writing.
  constexpr size_t kChunk = size_t{1} << 20;
  constexpr int kChunks = 192;
  // Through this pipe the child reports that its first chunk is written, so the signal cannot
  // arrive before the output file exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each path through the child ends in _exit. Returning would run the rest of the test and the
  // destructor of dir a second time, in a copy of the process. Exit code 2 stands for an
  // exception, 3 for a failed report to the parent.
  if (child == 0) {
    ::close(ready[0]);
    fault::UseNamedTemporaries(c.named);
    try {
      const std::string chunk(kChunk, 'n');
      AtomicOutFile out(target, WriteErrors::kInOut);
      out.Write(chunk.data(), chunk.size());
      if (::write(ready[1], "w", 1) != 1) ::_exit(3);
      // Starts at 1 because the first chunk went out before the report.
      for (int i = 1; i < kChunks; ++i) out.Write(chunk.data(), chunk.size());
      out.Commit();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own writing end, so a child that dies early makes this read return 0
  // instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not start writing";
  ::close(ready[0]);
  ::usleep(20000);
  ::kill(child, c.signal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Cleaning up must not hide the interruption: the child has to end by the signal itself, not by
  // an exit code. Finishing normally is accepted too, as the child may win the race.
  ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == c.signal))
      << "status " << status;

  if (c.signal == SIGKILL && c.named && !finished) {
    // Nothing can act on SIGKILL: the temporary file stays until the next write into
    // the folder, which removes it, its process being gone.
    EXPECT_EQ(WriteThrough(dir.File("dk_007.fit"), WriteErrors::kInOut, "x"), "");
    // Only the sweep made by that write was wanted; its own file would spoil the listing below.
    fs::remove(dir.File("dk_007.fit"));
  }
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"dk_005.fit"}) << "no litter";
  const auto size = fs::file_size(target);
  // No mixture is allowed: either the full length after a normal end, or the old contents
  // untouched.
  if (finished) {
    EXPECT_EQ(size, kChunk * kChunks);
  } else {
    EXPECT_EQ(ReadBytes(target), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWrite,
                         testing::Values(Interruption{SIGTERM, false}, Interruption{SIGINT, false},
                                         Interruption{SIGKILL, false}, Interruption{SIGTERM, true},
                                         Interruption{SIGINT, true}, Interruption{SIGHUP, true},
                                         Interruption{SIGKILL, true}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           // Builds names such as TermNamed, which must be unique within the
                           // suite. Kill is the fallback, so a further signal needs its own branch
                           // here.
                           const char* name = info.param.signal == SIGTERM ? "Term"
                                              : info.param.signal == SIGINT ? "Int"
                                              : info.param.signal == SIGHUP ? "Hup"
                                                                            : "Kill";
                           return std::string(name) + (info.param.named ? "Named" : "Unnamed");
                         });

TEST(AtomicOutFile, RemovesTheTemporariesOfProcessesThatAreGone) {
  ScratchDir dir;
  // A process that has ended, and one that runs (this one's parent).
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  // The child is waited for next, because an ended process that nobody has collected still holds
  // its process number and would look alive.
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = fault::TemporaryNameOf(uint64_t(gone), 0);
  const std::string live = fault::TemporaryNameOf(uint64_t(::getppid()), 0);
  // Named like a temporary, but without the check the program's own names carry: a file
  // the user named so, say a frame.
  const std::string look_alike = ".~cal-" + std::to_string(gone) + "-1.tmp";
  // The program's names, but one is an input of the run and one has a second name.
  const std::string input = fault::TemporaryNameOf(uint64_t(gone), 2);
  const std::string linked = fault::TemporaryNameOf(uint64_t(gone), 3);
  for (const std::string& name : {stale, live, look_alike, input, linked,
                                  std::string(".~cal-x-0.tmp"), std::string("dk_007.fit")})
    WriteBytes(dir.File(name), "left");
  // The second name raises the file's link count to 2, which marks its contents as still wanted
  // under another name.
  fs::create_hard_link(dir.File(linked), dir.File("frame.fit"));
  // Takes effect for the sweep made by the next write and is emptied straight afterwards, so the
  // list does not reach other tests.
  KeepFromSweeps({dir.File(input)});
  EXPECT_EQ(WriteThrough(dir.File("dk_005.fit"), WriteErrors::kInOut, "new"), "");
  KeepFromSweeps({});
  // Seven files were laid out, and the hard link and the new output make nine names. Only stale is
  // gone, leaving eight: its process has ended, it carries the program's check, it is no input and
  // it has no second name.
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{live, look_alike, input, linked, ".~cal-x-0.tmp", "frame.fit",
                                   "dk_005.fit", "dk_007.fit"}));
}

#endif  // !_WIN32

}  // namespace
}  // namespace calibrella
