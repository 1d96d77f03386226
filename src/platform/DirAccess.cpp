#include "platform/DirAccess.h"

#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/Files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

FolderLock::~FolderLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool FolderLock::TryLock(const std::string& dir) {
  std::wstring folder = Wide(dir);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  HANDLE h = CreateFileW((folder + L".~cal-lock").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = h;
    return true;
  }
  const DWORD err = GetLastError();
  return err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION;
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

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

bool FolderLock::TryLock(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    return true;
  }
  const int err = errno;
  close(fd);
  return err != EWOULDBLOCK;
}

#endif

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
