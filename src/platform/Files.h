// The file system as the program uses it: existence tests, block reading, and output
// files that appear under their name only once they are complete.
//
// Each system implements it in a folder of its own, platform/posix/ and platform/windows/
// (chosen by platform/CMakeLists.txt; platform/PORTING.md lists what a new one provides);
// Files.cpp holds what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileId.h"
#include "platform/SystemFile.h"

namespace calibrella {

// True when a regular file (not a directory) exists under the name.
bool FileExists(const std::string& path);

// False when the system can tell that another program still holds the file open for
// writing (Windows: it cannot be opened without sharing); true otherwise, also where the
// system cannot tell (POSIX).
bool NoOneWritesTo(const std::string& path);

// Gives the owner write permission back to an existing file (the platform's "clear the
// read-only attribute"); its other permission bits stay. Raises EInOutError on failure.
void ClearReadOnly(const std::string& path);
// Whether a file exists under the name with that attribute set (no owner write
// permission); false when it does not, or the system cannot tell.
bool IsReadOnly(const std::string& path);

// The directory part of a path, up to and including its last separator ("/", and on
// Windows also "\\" and the ":" of a drive); empty when it has none.
std::string DirectoryOf(const std::string& path);

// Whether c separates the names of a path on this system.
bool IsPathSeparator(char c);

// How many more files the process may keep open at once: a half of the room its
// descriptor limit leaves (raised to the hard limit first where the system allows it).
uint64_t OpenFileRoom();

// The longest name (without its folder, in bytes of UTF-8 on POSIX systems) that the file
// system of the folder dir takes; a large number when the system does not tell.
size_t NameMaxOf(const std::string& dir);

// The full path of the running executable; empty when the system does not tell.
std::string ExecutablePath();
// The directory of the running executable, ending with a separator; empty when the system
// does not tell.
std::string ExecutableDir();

// Names are UTF-8 throughout the program. These give the system's path for one (UTF-16 on
// Windows) and the UTF-8 name of a path.
std::filesystem::path PathFromUtf8(const std::string& name);
std::string Utf8FromPath(const std::filesystem::path& path);
// The absolute UTF-8 name a path leads to: the links that lead to it followed (at most 40)
// and "." and ".." resolved; as much of it as exists is made canonical.
std::string ResolvedName(const std::string& path);

// A file opened for reading. Failures raise EInOutError with the platform code.
class InFile {
 public:
  explicit InFile(const std::string& path);
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  // Size of the file when it was opened.
  uint64_t size() const { return size_; }
  // Reads up to n bytes; gives fewer only at the end of the file.
  size_t Read(void* buffer, size_t n);
  // Reads exactly n bytes or raises "Read beyond end of file".
  void ReadExactly(void* buffer, size_t n);
  // Moves the read position to an absolute offset.
  void Seek(uint64_t offset);
  // Reads exactly n bytes from an absolute offset, leaving the read position alone, or
  // raises "Read beyond end of file"; several threads may read one file so at once.
  void ReadExactlyAt(void* buffer, size_t n, uint64_t offset);
  // The identity of the open file as it is now (platform/FileId.h): the very file read,
  // whatever its name leads to meanwhile. False when the system cannot tell.
  bool Identity(FileId& id) const;

 private:
  std::string path_;
  SystemFile file_ = kNoFile;
  uint64_t size_ = 0;
};

// How an output file reports its failures: frame files with the platform's input/output
// errors, text files with the stream errors "Cannot create file %s" / "Stream write error".
enum class WriteErrors { kInOut, kStream };

// An output file that appears under its name only once it is complete: Commit() puts it
// there in one step, and until then an existing file of that name stays untouched; a
// writer destroyed without Commit() leaves nothing behind.
//
// It writes only where a plain write of the file would succeed: an existing target that
// may not be written (read-only) is refused as such a write is. An existing file keeps
// its permissions; a symbolic link stays a link and its target gets the new contents; a
// writable file in a folder that cannot take new files is rewritten in place (emptied at
// the first write, so a writer dropped before it leaves the file as it was). A name that
// leads to a device, a pipe or a system file that takes no data is refused as access
// denied.
//
// Where the system offers unnamed files (Linux: O_TMPFILE, linked through /proc) the
// contents go to one in the target's folder, linked under the target's name when complete.
// Elsewhere, and on file systems without unnamed files, they
// go to a short temporary name (".~cal-PID-N-CHECK.tmp") that SIGINT, SIGTERM and SIGHUP remove
// before the program ends, and that a later write into the same folder removes when the
// process that made it no longer runs. The file, and then its folder, are flushed to the
// disk before Commit() returns.
class AtomicOutFile {
 public:
  AtomicOutFile(const std::string& path, WriteErrors errors);
  ~AtomicOutFile();
  AtomicOutFile(const AtomicOutFile&) = delete;
  AtomicOutFile& operator=(const AtomicOutFile&) = delete;

  void Write(const void* data, size_t n);
  // Writes n bytes at an absolute offset, after a first Write (which empties a file
  // rewritten in place). Several threads may write their own parts of the file so at once;
  // a failure is raised without closing the file, which its owner then abandons.
  void WriteAt(const void* data, size_t n, uint64_t offset);
  void Commit();
  // Commit() in two steps, for files named together (report/OutputSet.h): Stage() leaves
  // the complete contents flushed under a temporary name in the target's folder
  // (StagedName()), and Name() then gives them the target's name. A file rewritten in
  // place has no temporary name: Stage() finishes it and StagedName() is empty.
  void Stage();
  void Name();
  const std::string& StagedName() const { return temp_path_; }
  // Whether Name() gave the file its name (also when it then failed to flush the folder).
  bool HasName() const { return named_; }
  // The file written: the name as given with its symbolic links followed.
  const std::string& Target() const { return target_; }
  // Whether the target itself is rewritten (a folder that takes no new files): what is
  // written goes straight into the user's file, which a writer dropped early then leaves
  // emptied or changed.
  bool RewritesInPlace() const { return mode_ == Mode::kInPlace; }

 private:
  // How the new contents reach the target's name.
  enum class Mode {
    kUnnamed,  // an unnamed file, linked into place
    kNamed,    // a temporary name, renamed into place
    kInPlace,  // the target itself, rewritten
  };

  // Raises the failure for a POSIX error number (errno) or, with FailSystem, for the
  // system's own error code (Windows: GetLastError), after Abandon().
  [[noreturn]] void Fail(int err, bool creating);
  [[noreturn]] void FailSystem(unsigned long err, bool creating);
  // The same failures, raised with the file left open (for WriteAt).
  [[noreturn]] void Raise(int err, bool creating) const;
  [[noreturn]] void RaiseSystem(unsigned long err, bool creating) const;
  void Abandon();
  void TruncateIfPending();
  // Flushes the contents and, when staged, leaves them under a temporary name.
  void Finish(bool staged);
  void LinkUnderTemporaryName();  // POSIX: the unnamed file linked under a temporary name

  std::string path_;    // the name as given, for the failure texts
  std::string target_;  // the file written: path_ with its symbolic links followed
  std::string leaf_;    // target_'s name within its folder
  std::string temp_path_;
  std::string temp_leaf_;     // temp_path_'s name within the folder
  SystemFile dir_ = kNoFile;  // the target's folder, held open (POSIX)
  WriteErrors errors_;
  bool truncate_pending_ = false;  // rewritten in place, not emptied yet
  bool named_ = false;
  Mode mode_ = Mode::kNamed;
  SystemFile file_ = kNoFile;
  int slot_ = -1;  // in the registry of temporary names removed on a signal (POSIX)
};

// Temporary files left by an output file whose process ended without removing them (it
// was killed): removes those in dir. Output files do this for their folder by themselves.
// A file is taken for one only when its name carries the check of its process and number
// that the program puts in its temporary names, it is a regular file of this user with no
// other name, and it is none of the files given to KeepFromSweeps(). The second names that
// old files of a set keep while the set is named (".old", report/OutputSet.h) go too,
// whatever other name their file has.
void RemoveStaleTemporaries(const std::string& dir);
// The files the sweeps of stale temporaries never remove, whatever their names (the
// inputs of a run), by identity. Replaces the files given before.
void KeepFromSweeps(const std::vector<std::string>& files);

// A new name for a file of the program's own in dir (ending with a separator, or empty):
// a temporary name as output files take, that the sweep of stale temporaries knows; with
// another suffix than ".tmp" (".set"), one that the sweep leaves.
std::string TemporaryNameIn(const std::string& dir, const char* suffix = ".tmp");
// Whether a name (without its folder) is one TemporaryNameIn gives with that suffix; the
// process that made it then goes to pid.
bool IsTemporaryName(const std::string& name, const char* suffix, uint64_t& pid);

// Files named together, one rename after another (report/OutputSet.h), and what an
// interruption that ends the program (SIGINT, SIGTERM, SIGHUP; a console's Ctrl-C,
// Ctrl-Break or closing on Windows) does meanwhile so that the folders hold the whole old
// set or the whole new one when it has ended:
// - from the object's making, it removes the set's files besides its outputs (`extras`:
//   its records and the old files' second names), as the temporaries being written are;
// - after Begin(), it gives every staged file still unnamed its name first (and keeps
//   the extras, for the next run, when one cannot be named);
// - after Undo(), it does what Undo() does.
// The handler takes the naming over from the thread that names: Done(), Undo() and End()
// then return false, and the caller touches none of the set's files.
class SetNaming {
 public:
  struct Entry {
    std::string staged;  // the complete new file, under a temporary name
    std::string target;  // its name
    std::string backup;  // a second name of the old file, or empty when there was none
    // An old file that could not be given a second name (a folder without hard links):
    // on an undo its new file stays, for the old one is gone.
    bool keep = false;
  };
  SetNaming(const std::vector<Entry>& entries, const std::vector<std::string>& extras);
  // End() when the caller has not.
  ~SetNaming();
  SetNaming(const SetNaming&) = delete;
  SetNaming& operator=(const SetNaming&) = delete;

  void Begin();
  // Entry i has its name.
  void Done(size_t i);
  // Gives the entries named so far their old files back (or removes them, where there
  // was none), and removes the staged files and the extras. False when it was left to
  // an interruption, or could not be done whole (the extras then stay, for the next
  // run).
  bool Undo();
  // No interruption acts on the set any more. False when one has taken it over.
  bool End();

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> extras_;
  std::vector<bool> done_;
  bool registered_ = false;  // told to the handler (a set within its fixed room)
  bool ended_ = false;
};

// Fault injection for tests: makes files fail as a full or broken disk would.
namespace fault {
// Writes of AtomicOutFile fail with err once this many more bytes have been written.
void FailWritesAfter(uint64_t bytes, int err);
// Reads of InFile fail with err once this many more bytes have been read; with err 0 the
// file ends there instead, as a file cut short while it is read does. Given a path, only
// the reads of the file opened under that name count and fail. Arm it while no other
// thread reads files: the fault state is not guarded.
void FailReadsAfter(uint64_t bytes, int err, const std::string& path = std::string());
// Positional reads (InFile::ReadExactlyAt, which frames' pixels are read with) of the
// bytes from `offset` of the file on fail with err, or with err 0 find the file ending
// there: a part of the file that cannot be read, whichever thread reads it and when.
void FailReadsFrom(uint64_t offset, int err, const std::string& path = std::string());
// Output files use a temporary name even where the system offers unnamed files (false
// gives the usual choice back). Not ended by Clear().
void UseNamedTemporaries(bool named);
// Ends both.
void Clear();
// The temporary name that process pid gives its n-th temporary file, without its folder.
std::string TemporaryNameOf(uint64_t pid, unsigned n);
// The steps of the output files at which a test may change the folders (plant a link, as
// another user could) or interrupt the program: before an output file looks at its name,
// before a set of files is checked for the last time, and before each file of a set gets
// its name. An empty hook ends it. Not ended by Clear().
enum class OutputStep { kOpening, kChecking, kRenaming };
void OnOutputStep(std::function<void(OutputStep step, const std::string& path)> hook);
// Does what an interruption (a signal, a console Ctrl-C) does before the program ends:
// removes the names of the temporary files being written. The files stay open.
void RunInterruptCleanup();
}  // namespace fault

}  // namespace calibrella
