// Folder rights and folder locks on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/DirAccess.h"

#include <windows.h>

#include "platform/windows/WideText.h"

namespace calibrella {

namespace {

// The folder's wide name, ending with a separator.
std::wstring WideFolder(const std::string& dir) {
  std::wstring folder = Wide(dir);
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

}  // namespace

bool DirectoryWritable(const std::string& dir) {
  // The read-only attribute says nothing about a folder's access rights, so a file is
  // made and removed again: the one test that the folder's security agrees to.
  const std::wstring folder = WideFolder(dir);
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
  if (lock_ != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(lock_));
}

bool FolderLock::TryLock(const std::string& dir) {
  HANDLE h = CreateFileW((WideFolder(dir) + L".~cal-lock").c_str(), GENERIC_WRITE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    lock_ = reinterpret_cast<SystemFile>(h);
    return true;
  }
  const DWORD err = GetLastError();
  return err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION;
}

}  // namespace calibrella
