// The identity of a file on disk: which file a name leads to, and in which state.
//
// Two looks at one file give equal identities as long as nobody replaced, rewrote or
// resized it in between: the device and the file's number on it (the inode, or the
// Windows file index) tell which file it is; the size, the time of the last change to
// its data and the time of the last change to the file itself (its status change time,
// which no program can set back, unlike the data's) tell whether it was written since.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemFile.h"

namespace calibrella {

struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;    // inode number, or the Windows file index
  uint64_t size = 0;     // bytes
  int64_t modified = 0;  // time of the last change to the data, in the system's own unit
  int64_t changed = 0;   // time of the last change to the file or its status (0: not told)
  bool operator==(const FileId&) const = default;
};

// The identity of the file under path, following symbolic links; false when there is
// no file there or it cannot be looked at.
bool GetFileId(const std::string& path, FileId& id);

// The identity of an open file. False when the system cannot tell.
bool GetOpenFileId(SystemFile file, FileId& id);

}  // namespace calibrella
