/*
 * Fills a FileId from what the system records about a file, reached by name or through an open
 * handle. On Windows the lookup by name opens a handle and passes it to the lookup by handle; on
 * POSIX both go through FromStat. Either way the same fields are set, so identities from both can
 * be compared. When a lookup returns false, the caller's id is unchanged.
 */
#include "platform/FileId.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#else
#include <sys/stat.h>
#endif

namespace calibrella {

#if defined(_WIN32)

bool GetFileId(const std::string& path, FileId& id) {
  // Names are UTF-8; the wide API takes them whole, whatever the ANSI code page.
  if (path.empty() || path.size() > INT_MAX) return false;
  // This first call only counts the UTF-16 units; the second fills the buffer. Malformed UTF-8
  // makes it fail instead of leading to some other name.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                      static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                            static_cast<int>(path.size()), wide.data(), n) != n)
    return false;
  // Opened for no access at all, sharing everything: looking never gets in anyone's way.
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be looked at as well.
  // FILE_READ_ATTRIBUTES is the least access that lets the change time be read.
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The result is kept so that the handle is closed on success and failure alike.
  const bool ok = GetOpenFileId(reinterpret_cast<intptr_t>(h), id);
  ::CloseHandle(h);
  return ok;
}

bool GetOpenFileId(intptr_t file, FileId& id) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  FILE_BASIC_INFO basic{};
  // A missing change time is no failure: the field becomes 0 and the rest is still filled.
  id.changed = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                   ? static_cast<int64_t>(basic.ChangeTime.QuadPart)
                   : 0;
  id.device = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  id.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                     info.ftLastWriteTime.dwLowDateTime);
  return true;
}

#else

namespace {

// Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FromStat(const struct stat& st, FileId& id) {
  id.device = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
#if defined(__APPLE__)
  id.modified = Nanoseconds(st.st_mtimespec);
  id.changed = Nanoseconds(st.st_ctimespec);
#else
  id.modified = Nanoseconds(st.st_mtim);
  id.changed = Nanoseconds(st.st_ctim);
#endif
}

}  // namespace

// Directories are answered for too, which FolderLocks::Lock needs to recognise a folder under
// another name.
bool GetFileId(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  FromStat(st, id);
  return true;
}

bool GetOpenFileId(intptr_t file, FileId& id) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  FromStat(st, id);
  return true;
}

#endif

}  // namespace calibrella
