// Folders made for the program's files, the same on every system (through the file
// system library and the platform's names). Whether a folder may be written and its lock
// are each system's own: posix/DirAccess.cpp, windows/DirAccess.cpp.
#include "platform/DirAccess.h"

#include <filesystem>
#include <system_error>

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

}  // namespace calibrella
