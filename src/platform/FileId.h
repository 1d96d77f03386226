// The identity of a file on disk: which file a name leads to, and in which state.
//
// Two looks at one name give equal identities as long as nobody replaced, rewrote or
// resized the file in between: the device and the file's number on it (the inode, or
// the Windows file index) tell which file the name leads to; the size and the time of
// the last change tell whether it was written since. A file rewritten in place within
// the file system's time resolution, keeping its size, is not told apart.
#pragma once

#include <cstdint>
#include <string>

namespace calibrella {

struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;    // inode number, or the Windows file index
  uint64_t size = 0;     // bytes
  int64_t modified = 0;  // time of the last change to the data, in the system's own unit
  bool operator==(const FileId&) const = default;
};

// The identity of the file under path, following symbolic links; false when there is
// no file there or it cannot be looked at.
bool GetFileId(const std::string& path, FileId& id);

}  // namespace calibrella
