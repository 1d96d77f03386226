// The file layer on POSIX systems (Linux, macOS). What differs between them is found by
// CMake and named in platform/SystemFeatures.h: how data is flushed to the disk, unnamed
// files, the running executable's path.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/Errors.h"
#include "platform/FilesDetail.h"
#include "platform/SystemFeatures.h"

#if CALIBRELLA_HAVE_NSGETEXECUTABLEPATH
#include <mach-o/dyld.h>
#endif
#if CALIBRELLA_HAVE_STATFS_F_TYPE
#include <sys/vfs.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace calibrella {

using fault::detail::reads;
using fault::detail::writes;

namespace {
int Fd(SystemFile file) { return static_cast<int>(file); }
}  // namespace

bool IsPathSeparator(char c) { return c == '/'; }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

uint64_t OpenFileRoom() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    // The soft limit is only a default (256 on macOS, 1024 on Linux); a stage that reads
    // many frames side by side may take what the hard limit allows.
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX / 2;
  // Descriptors in use: the lowest one still free is a fair lower bound, and the stacking
  // keeps a half of the rest for everything else.
  const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  uint64_t used = 3;
  if (lowest >= 0) {
    used = uint64_t(lowest);
    ::close(lowest);
  }
  const uint64_t cur = uint64_t(limit.rlim_cur);
  return cur > used ? (cur - used) / 2 : 0;
}

size_t NameMaxOf(const std::string& dir) {
  const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : SIZE_MAX;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// POSIX has no open mode that another writer refuses: the size and contents tell.
bool NoOneWritesTo(const std::string& path) {
  (void)path;
  return true;
}

void ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw EInOutError(IoCodeFromErrno(errno));
  if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
    throw EInOutError(IoCodeFromErrno(errno));
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

std::string ExecutablePath() {
#if CALIBRELLA_HAVE_PROC_SELF
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.string();
#elif CALIBRELLA_HAVE_NSGETEXECUTABLEPATH
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);  // tells the size it needs
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) == 0) {
    path.resize(std::strlen(path.c_str()));
    std::error_code ec;
    const auto exe = std::filesystem::canonical(path, ec);  // links and "..", as Linux gives it
    if (!ec) return exe.string();
  }
#endif
  return std::string();
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  return path.empty() ? path : DirectoryOf(path);
}

std::filesystem::path PathFromUtf8(const std::string& name) { return name; }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

InFile::InFile(const std::string& path) : path_(path) {
  if (path.empty()) throw EInOutError(io_code::kFileNotFound);
  // Opened without waiting, so that a FIFO or a device put under the name cannot hold the
  // program in open(); only a regular file is read, as the open descriptor shows.
  file_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file_ < 0) throw EInOutError(IoCodeFromErrno(errno));
  struct stat st {};
  if (::fstat(Fd(file_), &st) != 0) {
    int err = errno;
    ::close(Fd(file_));
    file_ = kNoFile;
    throw EInOutError(IoCodeFromErrno(err));
  }
  const int flags = ::fcntl(Fd(file_), F_GETFL);
  if (!S_ISREG(st.st_mode) || flags < 0 || ::fcntl(Fd(file_), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(Fd(file_));
    file_ = kNoFile;
    throw EInOutError(io_code::kAccessDenied);
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

InFile::~InFile() {
  if (file_ >= 0) ::close(Fd(file_));
}

size_t InFile::Read(void* buffer, size_t n) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t allowed = reads.Allowance(path_, n - done);
    if (allowed == 0) {
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    ssize_t got = ::read(Fd(file_), out + done, allowed);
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
  if (Read(buffer, n) != n) throw EInOutError(io_code::kReadBeyondEnd);
}

void InFile::ReadExactlyAt(void* buffer, size_t n, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t allowed = reads.Take(path_, n - done, offset + done);
    if (allowed == 0) {
      if (reads.failure != 0) throw EInOutError(IoCodeFromErrno(reads.failure));
      break;
    }
    const ssize_t got = ::pread(Fd(file_), out + done, allowed, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(IoCodeFromErrno(errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (done != n) throw EInOutError(io_code::kReadBeyondEnd);
}

bool InFile::Identity(FileId& id) const { return GetOpenFileId(file_, id); }

void InFile::Seek(uint64_t offset) {
  if (::lseek(Fd(file_), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw EInOutError(IoCodeFromErrno(errno));
}

// ---------------------------------------------------------------------------------------
// Output files.

namespace {

// Temporary names: ".~cal-PID-N-CHECK.tmp", short enough beside any legal target name.
// CHECK is TempCheck of PID and N: a name that merely looks like one (a file a user named
// so) is not ours, and the sweep of stale temporaries leaves it.
constexpr char kTempPrefix[] = ".~cal-";
constexpr char kTempSuffix[] = ".tmp";

std::string TempLeaf(pid_t pid, unsigned n) {
  return kTempPrefix + std::to_string(pid) + "-" + std::to_string(n) + "-" +
         fault::detail::TempCheck(static_cast<uint64_t>(pid), n) + kTempSuffix;
}

std::atomic<unsigned> temp_counter{0};

std::string TempLeafNext() { return TempLeaf(::getpid(), temp_counter.fetch_add(1)); }

// The process id in a temporary name of ours, or 0 when the name is not one.
pid_t TempNameOwner(const char* name) {
  uint64_t pid = 0;
  if (!fault::detail::ParseTempName(name, kTempPrefix, kTempSuffix, pid) || pid > INT32_MAX)
    return 0;
  return static_cast<pid_t>(pid);
}

// The registry of temporary names that a signal ending the program removes first. The
// handler only reads it and calls unlink, signal and raise, which a signal handler may.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name
  char path[PATH_MAX];
};
constexpr int kTempSlots = 32;
TempSlot temp_slots[kTempSlots];
std::atomic<bool> handlers_installed{false};
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveRegisteredTemporaries() {
  for (TempSlot& slot : temp_slots) {
    if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
  }
}

extern "C" void RemoveTemporariesAndEnd(int sig) {
  const int saved = errno;
  fault::detail::InterruptNaming();
  RemoveRegisteredTemporaries();
  errno = saved;
  // Ends the program as the signal would have: the default action, on return from here.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Handlers for the signals that end a program, where the program has none of its own.
void InstallCleanupHandlers() {
  if (handlers_installed.exchange(true)) return;
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

// Records a temporary name before the file is made; -1 when no slot is free (the name is
// then left to the stale cleanup).
int RegisterTemp(const std::string& path) {
  InstallCleanupHandlers();
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (temp_slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(temp_slots[i].path, path.c_str(), path.size() + 1);
      temp_slots[i].state.store(2, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterTemp(int& slot) {
  if (slot >= 0) temp_slots[slot].state.store(0, std::memory_order_release);
  slot = -1;
}

// Where fsync leaves the data in the drive's own cache (macOS), F_FULLFSYNC asks the drive
// to write it to its medium, so that it survives a power cut; a file system that does not
// take the request (some network ones) gets fsync.
int FullFlush(int fd) {
#if CALIBRELLA_HAVE_F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

// Flushes the data of a file to the disk: fdatasync where the system has it (the file's
// times need not reach the disk first), else the full flush.
int FlushData(int fd) {
#if CALIBRELLA_HAVE_FDATASYNC && !CALIBRELLA_HAVE_F_FULLFSYNC
  return ::fdatasync(fd);
#else
  return FullFlush(fd);
#endif
}

// Flushes a folder's entries (a new name, a rename) to the disk. File systems that cannot
// flush a folder say EINVAL; that is not a failure.
int FlushFolderAt(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int err = 0;
  if (FullFlush(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  ::close(fd);
  return err;
}

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // no read right needed
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Unnamed files (O_TMPFILE) are linked into place through /proc/self/fd.
constexpr bool kUnnamedFiles = CALIBRELLA_HAVE_O_TMPFILE && CALIBRELLA_HAVE_PROC_SELF;

// Whether unnamed files can be linked into place here: /proc must be mounted.
bool CanLinkUnnamed() {
  if constexpr (kUnnamedFiles) {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
  }
  return false;
}

// Whether a folder lies on one of the kernel's own file systems (/proc, /sys).
bool IsSystemFolder(int dir) {
#if CALIBRELLA_HAVE_STATFS_F_TYPE
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0) return false;
  constexpr long kProc = 0x9fa0;       // PROC_SUPER_MAGIC
  constexpr long kSysfs = 0x62656572;  // SYSFS_MAGIC
  return static_cast<long>(fs.f_type) == kProc || static_cast<long>(fs.f_type) == kSysfs;
#else
  (void)dir;
  return false;
#endif
}

// A failure to create a file in a folder that the folder's permissions decide.
bool FolderRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

namespace fault {
void RunInterruptCleanup() {
  detail::InterruptNaming();
  RemoveRegisteredTemporaries();
}

namespace detail {
bool SystemRename(const char* from, const char* to) {
  return ::rename(from, to) == 0 || errno == ENOENT;
}
void SystemRemove(const char* path) { ::unlink(path); }
}  // namespace detail
}  // namespace fault

void RemoveStaleTemporaries(const std::string& dir) {
  DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
  if (folder == nullptr) return;
  const pid_t self = ::getpid();
  // A folder with the record of a set whose naming did not end keeps every hidden file
  // until a run completes that set (report/OutputSet.h).
  while (const dirent* entry = ::readdir(folder)) {
    uint64_t pid = 0;
    if (IsTemporaryName(entry->d_name, ".set", pid) && pid != uint64_t(self)) {
      ::closedir(folder);
      return;
    }
  }
  ::rewinddir(folder);
  while (const dirent* entry = ::readdir(folder)) {
    // A temporary file, or the second name an old file of a set kept while the set was
    // named (which has its other name still, or is the old file's last copy).
    pid_t owner = TempNameOwner(entry->d_name);
    uint64_t kept_by = 0;
    const bool second_name =
        owner <= 0 && IsTemporaryName(entry->d_name, ".old", kept_by) && kept_by <= INT32_MAX;
    if (second_name) owner = static_cast<pid_t>(kept_by);
    if (owner <= 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // still runs, or not ours to know
    // Only a file of ours: a regular file of this user (a temporary with no other name),
    // and none of the files a run reads.
    struct stat st {};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (!second_name && st.st_nlink != 1) || st.st_uid != ::geteuid())
      continue;
    FileId id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    if (fault::detail::KeptFromSweeps(id)) continue;
    ::unlinkat(::dirfd(folder), entry->d_name, 0);
  }
  ::closedir(folder);
}

namespace fault {
std::string TemporaryNameOf(uint64_t pid, unsigned n) {
  return TempLeaf(static_cast<pid_t>(pid), n);
}
}  // namespace fault

std::string TemporaryNameIn(const std::string& dir, const char* suffix) {
  std::string leaf = TempLeafNext();
  leaf.replace(leaf.size() - (sizeof kTempSuffix - 1), std::string::npos, suffix);
  return dir + leaf;
}

AtomicOutFile::AtomicOutFile(const std::string& path, WriteErrors errors)
    : path_(path), target_(path), errors_(errors) {
  fault::detail::Step(fault::OutputStep::kOpening, path);
  if (path.empty() || path.back() == '/') Fail(ENOENT, true);

  // What the name finally leads to must be a file: a device, a pipe (/dev/stdout into a
  // pipe) or a socket cannot be replaced, and is refused as a write there would be.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    Fail(S_ISDIR(st.st_mode) ? EISDIR : EACCES, true);

  // A symbolic link is written through: the file it leads to gets the contents, and the
  // link stays. A link that leads nowhere yet makes its target, as a plain write does.
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(target_.c_str(), &st) != 0) {
      if (errno != ENOENT) Fail(errno, true);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == 40) Fail(ELOOP, true);
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target_.c_str(), link.data(), link.size());
    if (n < 0) Fail(errno, true);
    if (n == 0 || static_cast<size_t>(n) >= link.size()) Fail(ENAMETOOLONG, true);
    link.resize(static_cast<size_t>(n));
    target_ = link[0] == '/' ? link : DirectoryOf(target_) + link;
  }
  const std::string folder = DirectoryOf(target_);
  leaf_ = target_.substr(folder.size());

  // The folder is held from here to the naming: every name is made relative to it, so that
  // a folder swapped for a link meanwhile redirects nothing.
  dir_ = ::open(folder.empty() ? "." : folder.c_str(), kFolderFlags);
  if (dir_ < 0) Fail(errno, true);
  // The kernel's own file systems (/proc, /sys) hold no files of ours: a name there that a
  // plain write could reach (/proc/self/comm) is refused as access denied.
  if (IsSystemFolder(Fd(dir_))) Fail(EACCES, true);

  // An existing file must be one that may be written: the same test a plain write makes.
  int existing = -1;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail(EISDIR, true);
    existing = ::openat(Fd(dir_), leaf_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (existing < 0) Fail(errno == ENXIO ? EACCES : errno, true);
    if (::fstat(existing, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(existing);
      Fail(EACCES, true);
    }
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : 0666;

  RemoveStaleTemporaries(folder);
  int err = 0;
#if CALIBRELLA_HAVE_O_TMPFILE
  if (CanLinkUnnamed() && !fault::detail::named_temporaries) {
    file_ = ::openat(Fd(dir_), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file_ >= 0) {
      mode_ = Mode::kUnnamed;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      err = errno;
    }
  }
#endif
  for (int attempt = 0; file_ < 0 && err == 0 && attempt < 100; ++attempt) {
    temp_leaf_ = TempLeafNext();
    temp_path_ = folder + temp_leaf_;
    slot_ = RegisterTemp(temp_path_);
    file_ = ::openat(Fd(dir_), temp_leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file_ >= 0) {
      mode_ = Mode::kNamed;
      break;
    }
    UnregisterTemp(slot_);
    temp_path_.clear();
    if (errno != EEXIST) err = errno;
  }
  if (file_ < 0 && err == 0) err = EEXIST;

  if (file_ < 0) {
    // A writable file in a folder that takes no new files is rewritten in place.
    // It is emptied only when the writing begins: a writer dropped before its first
    // write (a check that the file can be written) leaves it as it was.
    if (existing >= 0 && FolderRefused(err)) {
      file_ = existing;
      mode_ = Mode::kInPlace;
      truncate_pending_ = true;
      return;
    }
    if (existing >= 0) ::close(existing);
    Fail(err, true);
  }
  if (exists) {
    // The new file takes the place of the old one with its permissions and, where the
    // system lets us, its owner and group.
    ::fchmod(Fd(file_), mode);
    if (::fchown(Fd(file_), st.st_uid, st.st_gid) != 0) {
      // Kept as the writer's own: only the owner's rights can be passed on then.
    }
    ::close(existing);
  }
}

AtomicOutFile::~AtomicOutFile() {
  Abandon();
  if (dir_ >= 0) ::close(Fd(dir_));
}

void AtomicOutFile::Abandon() {
  if (file_ >= 0) ::close(Fd(file_));
  file_ = kNoFile;
  if (!temp_path_.empty()) {
    if (dir_ >= 0) {
      ::unlinkat(Fd(dir_), temp_leaf_.c_str(), 0);
    } else {
      ::unlink(temp_path_.c_str());
    }
  }
  temp_path_.clear();
  UnregisterTemp(slot_);
}

// A file rewritten in place is emptied when the writing begins.
void AtomicOutFile::TruncateIfPending() {
  if (!truncate_pending_) return;
  truncate_pending_ = false;
  if (::ftruncate(Fd(file_), 0) != 0) Fail(errno, false);
}

void AtomicOutFile::Write(const void* data, size_t n) {
  TruncateIfPending();
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    size_t allowed = writes.Allowance(path_, n);
    if (allowed == 0) Fail(writes.failure, false);
    ssize_t put = ::write(Fd(file_), in, allowed);
    if (put > 0) writes.Spend(path_, static_cast<size_t>(put));
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno, false);
    }
    if (put == 0) Fail(ENOSPC, false);
    in += put;
    n -= static_cast<size_t>(put);
  }
}

void AtomicOutFile::WriteAt(const void* data, size_t n, uint64_t offset) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const size_t allowed = writes.Take(path_, n, offset);
    if (allowed == 0) Raise(writes.failure, false);
    const ssize_t put = ::pwrite(Fd(file_), in, allowed, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      Raise(errno, false);
    }
    if (put == 0) Raise(ENOSPC, false);
    in += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

// Links the unnamed file under a temporary name of its folder.
void AtomicOutFile::LinkUnderTemporaryName() {
  const std::string self = "/proc/self/fd/" + std::to_string(file_);
  const std::string folder = DirectoryOf(target_);
  for (int attempt = 0;; ++attempt) {
    temp_leaf_ = TempLeafNext();
    temp_path_ = folder + temp_leaf_;
    slot_ = RegisterTemp(temp_path_);
    if (::linkat(AT_FDCWD, self.c_str(), Fd(dir_), temp_leaf_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return;
    const int err = errno;
    UnregisterTemp(slot_);
    temp_path_.clear();
    if (err != EEXIST || attempt == 100) Fail(err, true);
  }
}

void AtomicOutFile::Finish(bool staged) {
  TruncateIfPending();
  // The contents reach the disk before the name does.
  if (FlushData(Fd(file_)) != 0) Fail(errno, false);
  if (mode_ == Mode::kUnnamed) {
    // A new name is linked straight into place; an existing one is replaced by a rename
    // from a temporary name (and a set's files all take one, to be named together).
    const std::string self = "/proc/self/fd/" + std::to_string(file_);
    if (staged ||
        ::linkat(AT_FDCWD, self.c_str(), Fd(dir_), leaf_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (!staged && errno != EEXIST) Fail(errno, true);
      LinkUnderTemporaryName();
    }
  }
  const int fd = Fd(file_);
  file_ = kNoFile;
  if (::close(fd) != 0) Fail(errno, false);
  if (staged && mode_ != Mode::kInPlace) {
    // The temporary name reaches the disk before the set's record that lists it.
    const int err = FlushFolderAt(Fd(dir_));
    if (err == EIO) Fail(err, false);
  }
}

void AtomicOutFile::Stage() { Finish(true); }

void AtomicOutFile::Name() {
  if (!temp_path_.empty()) {
    if (::renameat(Fd(dir_), temp_leaf_.c_str(), Fd(dir_), leaf_.c_str()) != 0) Fail(errno, true);
    named_ = true;
    temp_path_.clear();
    UnregisterTemp(slot_);
  }
  if (mode_ != Mode::kInPlace) {
    named_ = true;
    const int err = FlushFolderAt(Fd(dir_));
    if (err == EIO) Fail(err, false);
  }
}

void AtomicOutFile::Commit() {
  Finish(false);
  Name();
}

}  // namespace calibrella
