// The file layer on Windows: the wide (UTF-16) API, so that UTF-8 names reach the file
// system unchanged; files opened in binary; 64-bit sizes and offsets.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/FilesDetail.h"

namespace calibrella {

using fault::detail::reads;
using fault::detail::writes;

namespace {

// UTF-8 to UTF-16; false when the name is not valid UTF-8.
bool Widen(const std::string& name, std::wstring& wide) {
  // Cleared first, so a failed conversion never leaves the caller with the text of an earlier
  // name.
  wide.clear();
  // An empty name counts as valid here, because MultiByteToWideChar fails on a length of zero.
  // Callers that need a real name test for empty themselves.
  if (name.empty()) return true;
  if (name.size() > INT_MAX) return false;
  // The first call only measures. An explicit length is passed, so n counts no terminator: the two
  // bytes of "é" give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                      static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                               static_cast<int>(name.size()), wide.data(), n) == n;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  // A failed conversion gives an empty string, not an error.
  std::string name(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n,
                          nullptr, nullptr);
  return name;
}

// The wide name, or raises "Invalid filename" for a name that is not UTF-8.
std::wstring WideName(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, wide)) throw EInOutError(io_code::kInvalidFilename);
  return wide;
}

// Call this straight after the failing API call, since another call in between may replace the
// thread's last error.
[[noreturn]] void RaiseLastError() { throw EInOutError(IoCodeFromWindowsError(::GetLastError())); }

// Lets other processes read, write, rename or delete a file while an InFile has it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One ReadFile or WriteFile call moves at most this many bytes.
constexpr size_t kMaxTransfer = size_t{1} << 30;

}  // namespace

bool FileExists(const std::string& path) {
  std::wstring wide;
  if (path.empty() || !Widen(path, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void ClearReadOnly(const std::string& path) {
  const std::wstring wide = WideName(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  // Writes back the other attributes unchanged, and touches nothing when the read-only bit is
  // already clear.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    RaiseLastError();
}

std::string ExecutableDir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::string();
    // A truncated path returns the full buffer size, so only a smaller n means the whole path
    // arrived. Otherwise the buffer doubles, 260, 520 and so on up to 33280, the last size tried.
    if (n < name.size()) {
      name.resize(n);
      return DirectoryOf(Narrow(name));
    }
    if (name.size() > 32768) return std::string();
    name.resize(name.size() * 2);
  }
}

std::filesystem::path PathFromUtf8(const std::string& name) {
  std::wstring wide;
  // A name that is not UTF-8 is passed on as narrow text for std::filesystem to convert, rather
  // than refused.
  if (!Widen(name, wide)) return std::filesystem::path(name);
  return std::filesystem::path(wide);
}

std::string Utf8FromPath(const std::filesystem::path& path) { return Narrow(path.wstring()); }

InFile::InFile(const std::string& path) : path_(path) {
  // Tested before WideName, which would accept an empty name.
  if (path.empty()) throw EInOutError(io_code::kFileNotFound);
  const std::wstring wide = WideName(path);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  handle_ = h;
  // Only files on a disk: not a console, a pipe or a device.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    // The destructor does not run when a constructor throws, so each failure after the open closes
    // the handle itself.
    handle_ = nullptr;
    throw EInOutError(io_code::kAccessDenied);
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    // Saved before CloseHandle, which may overwrite it.
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    handle_ = nullptr;
    throw EInOutError(IoCodeFromWindowsError(err));
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
}

InFile::~InFile() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

size_t InFile::Read(void* buffer, size_t n) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // ReadFile takes a 32-bit count, so a large request goes in pieces: 2.5 GiB with full
    // allowance takes at least three calls, of 1, 1 and 0.5 GiB.
    const size_t allowed = std::min(reads.Allowance(path_, n - done), kMaxTransfer);
    if (allowed == 0) {
      // A zero allowance raises the set failure; with none set it acts as the end of the file and
      // gives a short count.
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(handle_), out + done, static_cast<DWORD>(allowed), &got,
                    nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      throw EInOutError(IoCodeFromWindowsError(err));
    }
    if (got == 0) break;
    // Charged with the bytes that really arrived, which may be fewer than were allowed.
    reads.Spend(path_, got);
    done += got;
  }
  return done;
}

void InFile::ReadExactly(void* buffer, size_t n) {
  // On a short read the buffer has already been partly filled when this raises.
  if (Read(buffer, n) != n) throw EInOutError(io_code::kReadBeyondEnd);
}

void InFile::Seek(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  // Moving past the end is no error here; the next Read then returns 0.
  if (!::SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) RaiseLastError();
}

namespace {

// A short temporary name in the target's folder: the process and a counter.
std::string TempNameFor(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  // Staying in the target's folder keeps Commit's rename on one volume, which MoveFileExW needs
  // without MOVEFILE_COPY_ALLOWED. Process 1234 starts with ".cal1234-0.tmp".
  return DirectoryOf(path) + ".cal" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1) + attempt) + ".tmp";
}

}  // namespace

AtomicOutFile::AtomicOutFile(const std::string& path, WriteErrors errors)
    : path_(path), errors_(errors) {
  if (path.empty() || IsPathSeparator(path.back())) Fail(ENOENT, true);
  std::wstring wide;
  if (!Widen(path, wide)) FailWindows(ERROR_INVALID_NAME, true);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) FailWindows(ERROR_ACCESS_DENIED, true);
    // A read-only file is refused, as a plain write to it would be.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) FailWindows(ERROR_ACCESS_DENIED, true);
  }
  for (unsigned attempt = 0; attempt < 100 && handle_ == nullptr; ++attempt) {
    temp_path_ = TempNameFor(path, attempt);
    std::wstring temp;
    Widen(temp_path_, temp);
    // CREATE_NEW fails if the name exists, so a file opened here belongs to this writer alone.
    // Share mode 0 keeps others from opening it until it is closed.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      break;
    }
    const DWORD err = ::GetLastError();
    // Only a name collision is worth another attempt; other errors would come back under a new
    // name too.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) FailWindows(err, true);
  }
  if (handle_ == nullptr) FailWindows(ERROR_FILE_EXISTS, true);
}

AtomicOutFile::~AtomicOutFile() {
  // A handle still open means Commit was not called, so the temporary is dropped and the target
  // stays as it was. The close comes first because a file opened without delete sharing cannot be
  // deleted while open.
  if (handle_ != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(handle_));
    std::wstring temp;
    if (Widen(temp_path_, temp)) ::DeleteFileW(temp.c_str());
  }
}

void AtomicOutFile::Write(const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const size_t allowed = std::min(writes.Allowance(path_, n), kMaxTransfer);
    // Unlike in InFile::Read, a zero allowance is an error here, since data would be lost.
    if (allowed == 0) Fail(writes.failure, false);
    DWORD put = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle_), in, static_cast<DWORD>(allowed), &put, nullptr))
      FailWindows(::GetLastError(), false);
    // Without this, a successful call that moved nothing would repeat forever.
    if (put == 0) FailWindows(ERROR_DISK_FULL, false);
    writes.Spend(path_, put);
    in += put;
    n -= put;
  }
}

void AtomicOutFile::Commit() {
  HANDLE h = static_cast<HANDLE>(handle_);
  // From here the destructor does nothing, so each failure path below must close the handle and
  // delete the temporary itself. The object cannot be written to afterwards.
  handle_ = nullptr;
  std::wstring temp;
  std::wstring target;
  Widen(temp_path_, temp);
  Widen(path_, target);
  // The data reach the disk before the name does.
  const bool flushed = ::FlushFileBuffers(h) != 0;
  // Kept now because CloseHandle may replace the last error; a flush failure takes precedence over
  // a close failure.
  const DWORD flush_error = flushed ? 0 : ::GetLastError();
  // CloseHandle stands first in the condition so that it runs even after a failed flush.
  if (!::CloseHandle(h) || !flushed) {
    const DWORD err = flushed ? ::GetLastError() : flush_error;
    ::DeleteFileW(temp.c_str());
    FailWindows(err, false);
  }
  // Until this rename succeeds, the target name still leads to its old contents, if it had any.
  if (!::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    // Reported as a creation failure, so a kStream caller gets EFCreateError with the path, not
    // EWriteError.
    FailWindows(err, true);
  }
}

void AtomicOutFile::Fail(int err, bool creating) {
  // Stream callers learn only the kind of failure; the error code is dropped. Both branches throw,
  // so callers rely on no return.
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  throw EInOutError(IoCodeFromErrno(err));
}

// Same choice as Fail, but for Windows error codes, which need their own mapping to I/O codes.
void AtomicOutFile::FailWindows(unsigned long err, bool creating) {
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  throw EInOutError(IoCodeFromWindowsError(err));
}

}  // namespace calibrella

#endif  // _WIN32
