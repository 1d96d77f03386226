// Folders made for the program's files and the locks of a run's folders, the same on every
// system (through the file system library, the platform's names and file identities).
// Whether a folder may be written and its lock are each system's own: posix/DirAccess.cpp,
// windows/DirAccess.cpp.
#include "platform/DirAccess.h"

#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella {

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return true;  // the current folder
  std::error_code ec;
  // Made absolute first: a drive-relative name ("Z:o2") is then resolved by the system
  // against that drive's current folder, as its file calls would.
  std::filesystem::path path = PathFromUtf8(dir);
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (!ec) path = full;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

void FolderLocks::Lock(const std::string& dir) {
  const std::string folder = dir.empty() ? std::string("./") : dir;
  FileId id;
  if (GetFileId(folder, id)) {
    for (const FileId& held : held_)
      if (held.device == id.device && held.index == id.index) return;
    held_.push_back(id);
  }
  auto lock = std::make_unique<FolderLock>();
  if (!lock->TryLock(folder))
    throw Exception("Otra ejecución de Calibrella está escribiendo en el directorio " + folder +
                    ": espera a que termine");
  locks_.push_back(std::move(lock));
}

}  // namespace calibrella
