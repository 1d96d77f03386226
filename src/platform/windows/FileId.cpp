// File identities on Windows: the volume serial number, the file index, the size and the
// times of the file information.
#include "platform/FileId.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows/WideText.h"

namespace calibrella {

bool GetFileId(const std::string& path, FileId& id) {
  // Names are UTF-8; the wide API takes them whole, whatever the ANSI code page. A name
  // that is not UTF-8 leads to no file.
  bool valid = true;
  const std::wstring wide = Wide(path, &valid);
  if (path.empty() || !valid) return false;
  // Opened for no access at all, sharing everything: looking never gets in anyone's way.
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be looked at as well.
  // FILE_READ_ATTRIBUTES is the least access that lets the change time be read.
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetOpenFileId(reinterpret_cast<SystemFile>(h), id);
  ::CloseHandle(h);
  return ok;
}

bool GetOpenFileId(SystemFile file, FileId& id) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  FILE_BASIC_INFO basic{};
  id.changed = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                   ? static_cast<int64_t>(basic.ChangeTime.QuadPart)
                   : 0;
  id.device = info.dwVolumeSerialNumber;
  id.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                     info.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace calibrella
