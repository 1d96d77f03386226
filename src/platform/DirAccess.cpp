#include "platform/DirAccess.h"

#include <filesystem>
#include <system_error>

#include "platform/Files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace calibrella {

#ifdef _WIN32

namespace {
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
}  // namespace

bool DirectoryWritable(const std::string& dir) {
  // The read-only attribute says nothing about a folder's access rights, so a file is
  // made and removed again: the one test that the folder's security agrees to.
  std::wstring folder = Wide(dir);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  std::wstring probe = folder + L".calibrella-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

#else

bool DirectoryWritable(const std::string& dir) {
  const std::string path = dir.empty() ? std::string(".") : dir;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Creating and replacing files needs write and search rights on the folder, judged with
  // the rights the program runs with (AT_EACCESS); a read-only file system also says no.
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

#endif

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return true;  // the current folder
  std::error_code ec;
  const std::filesystem::path path = PathFromUtf8(dir);
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace calibrella
