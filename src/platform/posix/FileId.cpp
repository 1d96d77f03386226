// File identities on POSIX systems: stat's device, inode, size and times.
#include "platform/FileId.h"

#include <sys/stat.h>

#include "platform/SystemFeatures.h"

namespace calibrella {

namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FromStat(const struct stat& st, FileId& id) {
  id.device = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
#if CALIBRELLA_HAVE_STAT_MTIM
  id.modified = Nanoseconds(st.st_mtim);
  id.changed = Nanoseconds(st.st_ctim);
#else  // BSD and macOS name them after their type
  id.modified = Nanoseconds(st.st_mtimespec);
  id.changed = Nanoseconds(st.st_ctimespec);
#endif
}

}  // namespace

bool GetFileId(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  FromStat(st, id);
  return true;
}

bool GetOpenFileId(SystemFile file, FileId& id) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  FromStat(st, id);
  return true;
}

}  // namespace calibrella
