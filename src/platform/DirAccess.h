// Whether the program may create files in a folder.
//
// An installed program's own folder is usually closed to its users; the window program
// then keeps its files in the user's data folder instead (ui/WindowRules.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileId.h"
#include "platform/SystemFile.h"

namespace calibrella {

// True when the running user may create and replace files in `dir` (an existing folder,
// with or without its closing separator). False for a folder that is missing, read-only,
// on a read-only file system or closed by its permissions.
bool DirectoryWritable(const std::string& dir);

// Makes the folder `dir` (UTF-8, with or without its closing separator) and the folders
// above it that are missing. True when it exists afterwards; a folder that cannot be made
// is left for the write into it to report with its own text.
bool MakeDirectories(const std::string& dir);

// An advisory lock on a folder, held while the object lives, so that two runs of the
// program never write into one folder at once. On POSIX systems the folder itself is
// locked (flock), which leaves nothing in it; on Windows a hidden file ".~cal-lock" is
// held open in it without sharing and goes when it is closed, also when the process is
// killed. The systems' code is in posix/DirAccess.cpp and windows/DirAccess.cpp.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // False when another process holds the folder's lock. True when it is ours now, and
  // also when the folder offers no lock (missing, closed to us, a file system without
  // locks): the writes into it then meet that with their own failures.
  bool TryLock(const std::string& dir);

 private:
  SystemFile lock_ = kNoFile;  // the folder (POSIX) or the lock file (Windows), open
};

// The folders one run writes into, each locked once whatever name leads to it (a second
// lock of our own would be refused as another run's).
class FolderLocks {
 public:
  // Raises a failure naming the folder when another run holds it.
  void Lock(const std::string& dir);

 private:
  std::vector<FileId> held_;
  std::vector<std::unique_ptr<FolderLock>> locks_;
};

}  // namespace calibrella
