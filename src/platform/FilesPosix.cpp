// The file layer on POSIX systems (Linux, macOS).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/FilesDetail.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace calibrella {

using fault::detail::reads;
using fault::detail::writes;

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts and a dangling one does not.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw EInOutError(IoCodeFromErrno(errno));
  // A file its owner can already write is left alone. The mask drops the file type bits, so a mode
  // of 0100444 is set as 0644.
  if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
    throw EInOutError(IoCodeFromErrno(errno));
}

std::string ExecutableDir() {
#if defined(__linux__)
  std::error_code ec;
  // The error_code form reports a missing /proc without throwing, and the result is then empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return DirectoryOf(exe.string());
#endif
  return std::string();
}

std::filesystem::path PathFromUtf8(const std::string& name) { return name; }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

InFile::InFile(const std::string& path) : path_(path) {
  if (path.empty()) throw EInOutError(io_code::kFileNotFound);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw EInOutError(IoCodeFromErrno(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Saved first because close may change errno. The close is needed here since a constructor
    // that throws never gets its destructor run.
    int err = errno;
    ::close(fd_);
    throw EInOutError(IoCodeFromErrno(err));
  }
  // POSIX lets a directory be opened for reading, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw EInOutError(io_code::kAccessDenied);
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InFile::Read(void* buffer, size_t n) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // Without an armed fault this is all that is left to read. With 4 bytes of budget and n = 10,
    // the first pass reads at most 4; once the budget is spent, the next raises the failure, or
    // returns the short count when the failure is 0.
    const size_t allowed = reads.Allowance(path_, n - done);
    if (allowed == 0) {
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    ssize_t got = ::read(fd_, out + done, allowed);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(IoCodeFromErrno(errno));
    }
    if (got == 0) break;
    reads.Spend(path_, static_cast<size_t>(got));
    done += static_cast<size_t>(got);
  }
  return done;
}

void InFile::ReadExactly(void* buffer, size_t n) {
  // The bytes before a short end are already in the buffer and the read position has moved past
  // them.
  if (Read(buffer, n) != n) throw EInOutError(io_code::kReadBeyondEnd);
}

void InFile::Seek(uint64_t offset) {
  // An offset beyond the end is accepted here; the next ReadExactly of a nonzero count then
  // raises.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    throw EInOutError(IoCodeFromErrno(errno));
}

namespace {

// The name stays in the target's folder because rename cannot cross file systems. The process
// number separates programs and the atomic counter separates threads: "out/a.dat" gives
// "out/.a.dat.", then process, counter and clock digits, then ".tmp".
std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string dir = DirectoryOf(path);
  std::string base = path.substr(dir.size());
  auto tick =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return dir + "." + base + "." + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(tick % 1000000) + ".tmp";
}

}  // namespace

AtomicOutFile::AtomicOutFile(const std::string& path, WriteErrors errors)
    : path_(path), errors_(errors) {
  // Each Fail in this constructor comes while no temporary file is open, so there is nothing to
  // clean up.
  if (path.empty() || path.back() == '/') Fail(ENOENT, true);
  mode_t mode = 0666;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR, true);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_path_ = TempNameFor(path);
    // O_EXCL never opens a file that is already there; a taken name leads to another try, up to
    // 100.
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST) Fail(errno, true);
  }
  if (fd_ < 0) Fail(EEXIST, true);
  // The replacement keeps the permissions of the file it replaces, made writable.
  if (exists) ::fchmod(fd_, (st.st_mode & 07777) | S_IWUSR);
}

AtomicOutFile::~AtomicOutFile() {
  // A descriptor still open means Commit was not reached, so the temporary file goes and the
  // target stays untouched.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_path_.c_str());
  }
}

void AtomicOutFile::Write(const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    size_t allowed = writes.Allowance(path_, n);
    if (allowed == 0) Fail(writes.failure, false);
    ssize_t put = ::write(fd_, in, allowed);
    if (put > 0) writes.Spend(path_, static_cast<size_t>(put));
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno, false);
    }
    // Taking no bytes without an error would loop forever, so it counts as a full disk.
    if (put == 0) Fail(ENOSPC, false);
    in += put;
    n -= static_cast<size_t>(put);
  }
}

void AtomicOutFile::Commit() {
  int fd = fd_;
  // From here the destructor does nothing, so each failure below must remove the temporary file
  // itself.
  fd_ = -1;
  // Closing comes before the rename because close can still report a failed write, and the old
  // file must survive that.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp_path_.c_str());
    Fail(err, false);
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_path_.c_str());
    // Passed as a creation failure, so a stream file reports "Cannot create file" here but a write
    // error when close fails.
    Fail(err, true);
  }
}

void AtomicOutFile::Fail(int err, bool creating) {
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  throw EInOutError(IoCodeFromErrno(err));
}

}  // namespace calibrella

#endif  // !_WIN32
