// Folder rights and folder locks on POSIX systems.
#include "platform/DirAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace calibrella {

bool DirectoryWritable(const std::string& dir) {
  const std::string path = dir.empty() ? std::string(".") : dir;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Creating and replacing files needs write and search rights on the folder, judged with
  // the rights the program runs with (AT_EACCESS); a read-only file system also says no.
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

FolderLock::~FolderLock() {
  if (lock_ != kNoFile) close(static_cast<int>(lock_));
}

bool FolderLock::TryLock(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_ = fd;
    return true;
  }
  const int err = errno;
  close(fd);
  return err != EWOULDBLOCK;
}

}  // namespace calibrella
