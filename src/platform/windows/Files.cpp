// The file layer on Windows: the wide (UTF-16) API, so that UTF-8 names reach the file
// system unchanged (platform/windows/WideText.h); files opened in binary; 64-bit sizes and
// offsets.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/Files.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <vector>

#include "platform/Errors.h"
#include "platform/FilesDetail.h"
#include "platform/windows/WideText.h"

namespace calibrella {

using fault::detail::reads;
using fault::detail::writes;

namespace {

// UTF-8 to UTF-16; false when the name is not valid UTF-8.
bool Widen(const std::string& name, std::wstring& wide) {
  bool valid = true;
  wide = Wide(name, &valid);
  return valid;
}

// The wide name, or raises "Invalid filename" for a name that is not UTF-8.
std::wstring WideName(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, wide)) throw EInOutError(io_code::kInvalidFilename);
  return wide;
}

HANDLE Handle(SystemFile file) { return reinterpret_cast<HANDLE>(file); }
SystemFile FileOf(HANDLE handle) { return reinterpret_cast<SystemFile>(handle); }

[[noreturn]] void RaiseLastError() { throw EInOutError(IoCodeFromWindowsError(::GetLastError())); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One ReadFile or WriteFile call moves at most this many bytes.
constexpr size_t kMaxTransfer = size_t{1} << 30;

}  // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// NTFS, FAT and exFAT take 255 UTF-16 units; a name's UTF-8 bytes are at least as many.
size_t NameMaxOf(const std::string&) { return SIZE_MAX; }

std::string DirectoryOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == ':' && i == 2) return path.substr(0, i);  // "C:name"
    if (IsPathSeparator(c)) return path.substr(0, i);
  }
  return std::string();
}

// Windows limits open handles only by memory.
uint64_t OpenFileRoom() { return uint64_t{1} << 20; }

bool FileExists(const std::string& path) {
  std::wstring wide;
  if (path.empty() || !Widen(path, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool NoOneWritesTo(const std::string& path) {
  std::wstring wide;
  if (path.empty() || !Widen(path, wide)) return true;
  // Readers that share reading (as this program's own reads do) let it open; a writer does
  // not.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

void ClearReadOnly(const std::string& path) {
  const std::wstring wide = WideName(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    RaiseLastError();
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string ExecutablePath() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::string();
    if (n < name.size()) {
      name.resize(n);
      return Utf8(name);
    }
    if (name.size() > 32768) return std::string();
    name.resize(name.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  return path.empty() ? path : DirectoryOf(path);
}

std::filesystem::path PathFromUtf8(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, wide)) return std::filesystem::path(name);
  return std::filesystem::path(wide);
}

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8(path.wstring()); }

InFile::InFile(const std::string& path) : path_(path) {
  if (path.empty()) throw EInOutError(io_code::kFileNotFound);
  const std::wstring wide = WideName(path);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  file_ = FileOf(h);
  // Only files on a disk: not a console, a pipe or a device.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    file_ = kNoFile;
    throw EInOutError(io_code::kAccessDenied);
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    file_ = kNoFile;
    throw EInOutError(IoCodeFromWindowsError(err));
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
}

bool InFile::Identity(FileId& id) const { return GetOpenFileId(file_, id); }

InFile::~InFile() {
  if (file_ != kNoFile) ::CloseHandle(Handle(file_));
}

size_t InFile::Read(void* buffer, size_t n) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t allowed = std::min(reads.Allowance(path_, n - done), kMaxTransfer);
    if (allowed == 0) {
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    DWORD got = 0;
    if (!::ReadFile(Handle(file_), out + done, static_cast<DWORD>(allowed), &got, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      throw EInOutError(IoCodeFromWindowsError(err));
    }
    if (got == 0) break;
    reads.Spend(path_, got);
    done += got;
  }
  return done;
}

void InFile::ReadExactly(void* buffer, size_t n) {
  if (Read(buffer, n) != n) throw EInOutError(io_code::kReadBeyondEnd);
}

// ReadFile with the offset in an OVERLAPPED on a handle opened for plain reads: a read at
// that offset that waits until it is done (it also moves the handle's position, which the
// positional reads do not rely on).
void InFile::ReadExactlyAt(void* buffer, size_t n, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t allowed = reads.Take(path_, std::min(n - done, kMaxTransfer), offset + done);
    if (allowed == 0) {
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    OVERLAPPED at{};
    const uint64_t from = offset + done;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    if (!::ReadFile(Handle(file_), out + done, static_cast<DWORD>(allowed), &got, &at)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      throw EInOutError(IoCodeFromWindowsError(err));
    }
    if (got == 0) break;
    done += got;
  }
  if (done != n) throw EInOutError(io_code::kReadBeyondEnd);
}

void InFile::Seek(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(Handle(file_), to, nullptr, FILE_BEGIN)) RaiseLastError();
}

namespace {

// Temporary names: ".~cal-PID-N-CHECK.tmp", short enough beside any legal target name.
// CHECK is TempCheck of PID and N: a name that merely looks like one (a file a user named
// so) is not ours, and the sweep of stale temporaries leaves it.
const wchar_t kTempPrefix[] = L".~cal-";
const wchar_t kTempSuffix[] = L".tmp";

std::wstring WideDirectoryOf(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const wchar_t c = path[i - 1];
    if (c == L'/' || c == L'\\' || (c == L':' && i == 2)) return path.substr(0, i);
  }
  return std::wstring();
}

std::string TempLeaf(uint64_t pid, unsigned n, const char* suffix = ".tmp") {
  return ".~cal-" + std::to_string(pid) + "-" + std::to_string(n) + "-" +
         fault::detail::TempCheck(pid, n) + suffix;
}

std::atomic<unsigned> temp_counter{0};

std::wstring TempNameIn(const std::wstring& dir) {
  return dir + Wide(TempLeaf(::GetCurrentProcessId(), temp_counter.fetch_add(1)));
}

// The temporary names that a console interruption (Ctrl-C, Ctrl-Break, closing the
// console) removes before the program ends. The handler runs on a thread of its own.
CRITICAL_SECTION* TempLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (::InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}
std::vector<std::wstring>& TempNames() {
  static std::vector<std::wstring> names;
  return names;
}

void RemoveRegisteredTemporaries() {
  ::EnterCriticalSection(TempLock());
  for (const std::wstring& name : TempNames()) ::DeleteFileW(name.c_str());
  TempNames().clear();
  ::LeaveCriticalSection(TempLock());
}

BOOL WINAPI RemoveTemporariesOnInterrupt(DWORD) {
  fault::detail::InterruptNaming();
  RemoveRegisteredTemporaries();
  return FALSE;  // the default handling then ends the program
}

void RegisterTemp(const std::wstring& name) {
  static const bool installed = ::SetConsoleCtrlHandler(RemoveTemporariesOnInterrupt, TRUE) != 0;
  (void)installed;
  ::EnterCriticalSection(TempLock());
  TempNames().push_back(name);
  ::LeaveCriticalSection(TempLock());
}

void UnregisterTemp(const std::wstring& name) {
  ::EnterCriticalSection(TempLock());
  auto& names = TempNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  ::LeaveCriticalSection(TempLock());
}

// Removes the temporary files, and the second names of old files kept while a set was
// named (".old"), of processes that have ended.
void RemoveStaleIn(const std::wstring& dir, const wchar_t* suffix);

void RemoveStaleIn(const std::wstring& dir) {
  // A folder with the record of a set whose naming did not end keeps every hidden file
  // until a run completes that set (report/OutputSet.h).
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((dir + kTempPrefix + L"*.set").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    bool pending = false;
    do {
      uint64_t pid = 0;
      pending = pending || (IsTemporaryName(Utf8(found.cFileName), ".set", pid) &&
                            pid != ::GetCurrentProcessId());
    } while (!pending && ::FindNextFileW(search, &found));
    ::FindClose(search);
    if (pending) return;
  }
  RemoveStaleIn(dir, kTempSuffix);
  RemoveStaleIn(dir, L".old");
}

void RemoveStaleIn(const std::wstring& dir, const wchar_t* suffix) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((dir + kTempPrefix + L"*" + suffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const DWORD self = ::GetCurrentProcessId();
  const std::string suffix8 = Utf8(suffix);
  do {
    uint64_t pid = 0;
    const DWORD owner =
        fault::detail::ParseTempName(Utf8(found.cFileName), ".~cal-", suffix8.c_str(), pid) &&
                pid <= 0xFFFFFFFFull
            ? static_cast<DWORD>(pid)
            : 0;
    if (owner == 0 || owner == self) continue;
    // Only a plain file, and none of the files a run reads.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    FileId id;
    if (GetFileId(Utf8(dir + found.cFileName), id) && fault::detail::KeptFromSweeps(id)) continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    if (process != nullptr) {
      DWORD code = 0;
      const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
      ::CloseHandle(process);
      if (running) continue;
    } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // it runs, under another user
    }
    ::DeleteFileW((dir + found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Whether the last part of a name is one of the system's device names (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9), which lead to a device in every folder and with any
// extension.
bool IsDeviceName(const std::wstring& name) {
  size_t start = name.find_last_of(L"\\/:");
  start = start == std::wstring::npos ? 0 : start + 1;
  std::wstring base = name.substr(start, name.find(L'.', start) - start);
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c);
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// The file a name leads to, its symbolic links followed; the name itself when it leads
// nowhere or the system cannot tell.
std::wstring FinalName(const std::wstring& name) {
  HANDLE h = ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return name;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) return name;
  final.resize(n);
  return final;
}

}  // namespace

namespace fault {
void RunInterruptCleanup() {
  detail::InterruptNaming();
  RemoveRegisteredTemporaries();
}

std::string TemporaryNameOf(uint64_t pid, unsigned n) { return TempLeaf(pid, n); }

namespace detail {
bool SystemRename(const char* from, const char* to) {
  const std::wstring a = Wide(from);
  const std::wstring b = Wide(to);
  if (::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  const DWORD err = ::GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}
void SystemRemove(const char* path) { ::DeleteFileW(Wide(path).c_str()); }
}  // namespace detail
}  // namespace fault

void RemoveStaleTemporaries(const std::string& dir) {
  std::wstring wide;
  if (Widen(dir, wide)) RemoveStaleIn(wide);
}

std::string TemporaryNameIn(const std::string& dir, const char* suffix) {
  return dir + TempLeaf(::GetCurrentProcessId(), temp_counter.fetch_add(1), suffix);
}

AtomicOutFile::AtomicOutFile(const std::string& path, WriteErrors errors)
    : path_(path), target_(path), errors_(errors) {
  fault::detail::Step(fault::OutputStep::kOpening, path);
  if (path.empty() || IsPathSeparator(path.back())) Fail(ENOENT, true);
  std::wstring target;
  if (!Widen(path, target)) FailSystem(ERROR_INVALID_NAME, true);
  // A device cannot be replaced: refused as a write there would be.
  if (IsDeviceName(target)) FailSystem(ERROR_ACCESS_DENIED, true);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A symbolic link is written through: the file it leads to gets the contents.
    target = FinalName(target);
    target_ = Utf8(target);
    attributes = ::GetFileAttributesW(target.c_str());
  }
  HANDLE existing = INVALID_HANDLE_VALUE;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) FailSystem(ERROR_ACCESS_DENIED, true);
    // The same test a plain write makes: a read-only file is refused.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) FailSystem(ERROR_ACCESS_DENIED, true);
    existing = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) FailSystem(::GetLastError(), true);
    // Only a file on a disk can be replaced: a device name (NUL, CON, COM1) is refused as
    // a write there would be.
    if (::GetFileType(existing) != FILE_TYPE_DISK) {
      ::CloseHandle(existing);
      FailSystem(ERROR_ACCESS_DENIED, true);
    }
  }
  const std::wstring dir = WideDirectoryOf(target);
  // The folder is held open from here to the naming, shared for reading and writing but
  // not for deletion: it cannot be renamed, removed or swapped for a link meanwhile.
  HANDLE folder = ::CreateFileW(dir.empty() ? L"." : dir.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) dir_ = FileOf(folder);
  RemoveStaleIn(dir);
  DWORD err = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && file_ == kNoFile; ++attempt) {
    const std::wstring temp = TempNameIn(dir);
    RegisterTemp(temp);
    // Shared for deletion, so that the console handler's DeleteFileW succeeds while this
    // handle is open: the name then goes when the ending process closes the handle.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = FileOf(h);
      temp_path_ = Utf8(temp);
      break;
    }
    err = ::GetLastError();
    UnregisterTemp(temp);
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
  }
  if (file_ == kNoFile) {
    // A writable file in a folder that takes no new files is rewritten in place.
    // It is emptied only when the writing begins: a writer dropped before its first
    // write (a check that the file can be written) leaves it as it was.
    if (existing != INVALID_HANDLE_VALUE && err == ERROR_ACCESS_DENIED) {
      file_ = FileOf(existing);
      mode_ = Mode::kInPlace;
      truncate_pending_ = true;
      return;
    }
    if (existing != INVALID_HANDLE_VALUE) ::CloseHandle(existing);
    FailSystem(err, true);
  }
  if (existing != INVALID_HANDLE_VALUE) ::CloseHandle(existing);
}

AtomicOutFile::~AtomicOutFile() {
  Abandon();
  if (dir_ != kNoFile) ::CloseHandle(Handle(dir_));
}

void AtomicOutFile::Abandon() {
  if (file_ != kNoFile) ::CloseHandle(Handle(file_));
  file_ = kNoFile;
  std::wstring temp;
  if (!temp_path_.empty() && Widen(temp_path_, temp)) {
    ::DeleteFileW(temp.c_str());
    UnregisterTemp(temp);
  }
  temp_path_.clear();
}

// A file rewritten in place is emptied when the writing begins.
void AtomicOutFile::TruncateIfPending() {
  if (!truncate_pending_) return;
  truncate_pending_ = false;
  if (!::SetEndOfFile(Handle(file_))) FailSystem(::GetLastError(), false);
}

void AtomicOutFile::Write(const void* data, size_t n) {
  TruncateIfPending();
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const size_t allowed = std::min(writes.Allowance(path_, n), kMaxTransfer);
    if (allowed == 0) Fail(writes.failure, false);
    DWORD put = 0;
    if (!::WriteFile(Handle(file_), in, static_cast<DWORD>(allowed), &put, nullptr))
      FailSystem(::GetLastError(), false);
    if (put == 0) FailSystem(ERROR_DISK_FULL, false);
    writes.Spend(path_, put);
    in += put;
    n -= put;
  }
}

void AtomicOutFile::WriteAt(const void* data, size_t n, uint64_t offset) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const size_t allowed = std::min(writes.Take(path_, n, offset), kMaxTransfer);
    if (allowed == 0) Raise(writes.failure, false);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!::WriteFile(Handle(file_), in, static_cast<DWORD>(allowed), &put, &at))
      RaiseSystem(::GetLastError(), false);
    if (put == 0) RaiseSystem(ERROR_DISK_FULL, false);
    in += put;
    n -= put;
    offset += put;
  }
}

void AtomicOutFile::Finish(bool) {
  TruncateIfPending();
  HANDLE h = Handle(file_);
  // The contents reach the disk before the name does.
  if (!::FlushFileBuffers(h)) FailSystem(::GetLastError(), false);
  file_ = kNoFile;
  if (!::CloseHandle(h)) FailSystem(::GetLastError(), false);
}

void AtomicOutFile::Stage() { Finish(true); }

void AtomicOutFile::Name() {
  if (mode_ == Mode::kInPlace) return;
  std::wstring temp;
  std::wstring target;
  Widen(temp_path_, temp);
  Widen(target_, target);
  // A reader that holds the old file open for a moment (a program polling it, a virus
  // scanner, the search indexer) makes the replacement fail with a sharing or access
  // error: it is tried again for about a second before the failure stands.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD err = ::GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 20)
      FailSystem(err, true);
    ::Sleep(50);
  }
  named_ = true;
  UnregisterTemp(temp);
  temp_path_.clear();
}

void AtomicOutFile::Commit() {
  Finish(false);
  Name();
}

void AtomicOutFile::FailSystem(unsigned long err, bool creating) {
  Abandon();
  RaiseSystem(err, creating);
}

void AtomicOutFile::RaiseSystem(unsigned long err, bool creating) const {
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  throw EInOutError(IoCodeFromWindowsError(err));
}

}  // namespace calibrella
