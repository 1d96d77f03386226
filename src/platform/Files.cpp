// The parts of the file layer every system shares. The system calls themselves are in
// posix/Files.cpp and windows/Files.cpp.
#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/Errors.h"
#include "platform/FilesDetail.h"

namespace calibrella {

// Links are followed by hand rather than by canonical() alone, so that a name whose file
// does not exist yet still tells where a link under it leads.
std::string ResolvedName(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(PathFromUtf8(path), ec);
  if (ec) p = PathFromUtf8(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code link_ec;
    if (!fs::is_symlink(fs::symlink_status(p, link_ec))) break;
    const fs::path target = fs::read_symlink(p, link_ec);
    if (link_ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) p = canonical;
  return Utf8FromPath(p.lexically_normal());
}

namespace fault {
namespace detail {
Budget writes;
Budget reads;
bool named_temporaries = false;
namespace {
std::function<void(OutputStep, const std::string&)>& StepHook() {
  static std::function<void(OutputStep, const std::string&)> hook;
  return hook;
}
}  // namespace
void Step(OutputStep step, const std::string& path) {
  if (StepHook()) StepHook()(step, path);
}

std::string TempCheck(uint64_t pid, uint64_t n) {
  // FNV-1a over a text of our own and both numbers.
  uint64_t hash = 0xcbf29ce484222325ull;
  const std::string text = "calibrella temporary " + std::to_string(pid) + " " + std::to_string(n);
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  static const char kDigits[] = "0123456789abcdef";
  std::string check(8, '0');
  for (int i = 0; i < 8; ++i) check[size_t(i)] = kDigits[(hash >> (60 - 4 * i)) & 0xF];
  return check;
}

bool ParseTempName(const std::string& name, const char* prefix, const char* suffix, uint64_t& pid) {
  const size_t p = std::strlen(prefix);
  const size_t q = std::strlen(suffix);
  if (name.size() <= p + q || name.compare(0, p, prefix) != 0 ||
      name.compare(name.size() - q, q, suffix) != 0)
    return false;
  const std::string body = name.substr(p, name.size() - p - q);  // PID-N-CHECK
  const size_t a = body.find('-');
  const size_t b = a == std::string::npos ? a : body.find('-', a + 1);
  if (b == std::string::npos || a == 0 || b == a + 1 || a > 10 || b - a - 1 > 10) return false;
  uint64_t id = 0, n = 0;
  for (size_t i = 0; i < b; ++i) {
    if (i == a) continue;
    if (body[i] < '0' || body[i] > '9') return false;
    (i < a ? id : n) = (i < a ? id : n) * 10 + uint64_t(body[i] - '0');
  }
  if (body.substr(b + 1) != TempCheck(id, n)) return false;
  pid = id;
  return true;
}

namespace {
std::mutex kept_lock;
std::vector<FileId>& Kept() {
  static std::vector<FileId> kept;
  return kept;
}
}  // namespace

bool KeptFromSweeps(const FileId& id) {
  const std::lock_guard<std::mutex> hold(kept_lock);
  for (const FileId& k : Kept())
    if (k.device == id.device && k.index == id.index) return true;
  return false;
}

// The set being named, as an interruption sees it: fixed room, filled before the state
// says so, read by the handler only.
namespace naming {
constexpr size_t kMaxEntries = 16;
constexpr size_t kMaxExtras = 32;
constexpr size_t kMaxName = 4096;
struct Slot {
  char staged[kMaxName];
  char target[kMaxName];
  char backup[kMaxName];
  bool keep;  // an old file without a second name: its new file stays on an undo
  std::atomic<bool> done;
};
Slot slots[kMaxEntries];
size_t slot_count = 0;
char extras[kMaxExtras][kMaxName];
size_t extra_count = 0;
enum State : int { kIdle, kPreparing, kNaming, kUndoing, kTaken };
std::atomic<int> state{kIdle};
std::mutex one_at_a_time;

bool Fits(const std::string& name) { return name.size() < kMaxName; }
void Put(char* to, const std::string& from) { std::memcpy(to, from.c_str(), from.size() + 1); }

void RemoveExtras() {
  for (size_t i = 0; i < extra_count; ++i) SystemRemove(extras[i]);
}

// Gives the entries named so far their old files back. True when every one is back.
bool UndoSlots() {
  bool whole = true;
  for (size_t i = 0; i < slot_count; ++i) {
    Slot& slot = slots[i];
    if (!slot.done.load()) {
      SystemRemove(slot.staged);
    } else if (slot.backup[0] != '\0') {
      whole = SystemRename(slot.backup, slot.target) && whole;
    } else if (!slot.keep) {
      SystemRemove(slot.target);
    } else {
      whole = false;
    }
  }
  return whole;
}
}  // namespace naming

void InterruptNaming() {
  using namespace naming;
  int was = state.load();
  do {
    if (was == kIdle || was == kTaken) return;
  } while (!state.compare_exchange_weak(was, kTaken));
  bool whole = true;
  if (was == kNaming) {
    for (size_t i = 0; i < slot_count; ++i)
      if (!slots[i].done.load()) whole = SystemRename(slots[i].staged, slots[i].target) && whole;
  } else if (was == kUndoing) {
    whole = UndoSlots();
  }
  // A set that could not be completed keeps its records for the next run.
  if (whole) RemoveExtras();
}
}  // namespace detail

void UseNamedTemporaries(bool named) { detail::named_temporaries = named; }

void FailWritesAfter(uint64_t bytes, int err) {
  detail::writes.armed = true;
  detail::writes.bytes = bytes;
  detail::writes.failure = err;
  detail::writes.path.clear();
}
void FailReadsAfter(uint64_t bytes, int err, const std::string& path) {
  detail::reads.armed = true;
  detail::reads.bytes = bytes;
  detail::reads.from = UINT64_MAX;
  detail::reads.failure = err;
  detail::reads.path = path;
}
void FailReadsFrom(uint64_t offset, int err, const std::string& path) {
  detail::reads.armed = true;
  detail::reads.bytes = UINT64_MAX;
  detail::reads.from = offset;
  detail::reads.failure = err;
  detail::reads.path = path;
}
void Clear() { detail::writes.armed = detail::reads.armed = false; }

void OnOutputStep(std::function<void(OutputStep step, const std::string& path)> hook) {
  detail::StepHook() = std::move(hook);
}
}  // namespace fault

bool IsTemporaryName(const std::string& name, const char* suffix, uint64_t& pid) {
  return fault::detail::ParseTempName(name, ".~cal-", suffix, pid);
}

void KeepFromSweeps(const std::vector<std::string>& files) {
  std::vector<FileId> ids;
  for (const std::string& f : files) {
    FileId id;
    if (GetFileId(f, id)) ids.push_back(id);
  }
  const std::lock_guard<std::mutex> hold(fault::detail::kept_lock);
  fault::detail::Kept() = std::move(ids);
}

namespace {

// Whether the folder a file name lies in exists (the current folder for a bare name).
bool FolderExists(const std::string& file) {
  const std::string dir = DirectoryOf(file);
  if (dir.empty()) return true;
  std::error_code ec;
  return std::filesystem::is_directory(PathFromUtf8(dir), ec);
}

}  // namespace

// The failure an output file raises, after its temporary file is gone: the stream texts
// for the settings file, the platform's input/output codes for frame files.
void AtomicOutFile::Fail(int err, bool creating) {
  Abandon();
  Raise(err, creating);
}

void AtomicOutFile::Raise(int err, bool creating) const {
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  int code = IoCodeFromErrno(err);
  if (creating && err == ENOENT && !path_.empty() && !IsPathSeparator(path_.back())) {
    // A name in a folder that does not exist is an invalid name (as the system's own
    // "path not found" is on Windows); a folder that exists and still says "no such
    // file" to a new one (/proc, /sys) takes no files.
    code = FolderExists(target_) ? io_code::kAccessDenied : io_code::kInvalidFilename;
  }
  // A system file that takes no such data (/proc): not an "I/O error 22".
  if (err == EINVAL) code = io_code::kAccessDenied;
  throw EInOutError(code);
}

SetNaming::SetNaming(const std::vector<Entry>& entries, const std::vector<std::string>& extras)
    : entries_(entries), extras_(extras), done_(entries.size(), false) {
  using namespace fault::detail::naming;
  bool fits = entries.size() <= kMaxEntries && extras.size() <= kMaxExtras;
  for (const Entry& e : entries) fits = fits && Fits(e.staged) && Fits(e.target) && Fits(e.backup);
  for (const std::string& x : extras) fits = fits && Fits(x);
  if (!fits || !one_at_a_time.try_lock()) return;  // left to the next run's recovery
  for (size_t i = 0; i < entries.size(); ++i) {
    Put(slots[i].staged, entries[i].staged);
    Put(slots[i].target, entries[i].target);
    Put(slots[i].backup, entries[i].backup);
    slots[i].keep = entries[i].keep;
    slots[i].done.store(false);
  }
  slot_count = entries.size();
  for (size_t i = 0; i < extras.size(); ++i) Put(fault::detail::naming::extras[i], extras[i]);
  extra_count = extras.size();
  state.store(kPreparing);
  registered_ = true;
}

SetNaming::~SetNaming() { End(); }

void SetNaming::Begin() {
  using namespace fault::detail::naming;
  if (!registered_) return;
  int expected = kPreparing;
  state.compare_exchange_strong(expected, kNaming);
}

void SetNaming::Done(size_t i) {
  done_[i] = true;
  if (registered_) fault::detail::naming::slots[i].done.store(true);
}

bool SetNaming::Undo() {
  using namespace fault::detail::naming;
  if (!registered_) {
    // A set beyond the handler's room: undone here alone.
    bool whole = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!done_[i]) {
        fault::detail::SystemRemove(e.staged.c_str());
      } else if (!e.backup.empty()) {
        whole = fault::detail::SystemRename(e.backup.c_str(), e.target.c_str()) && whole;
      } else if (!e.keep) {
        fault::detail::SystemRemove(e.target.c_str());
      } else {
        whole = false;
      }
    }
    if (whole)
      for (const std::string& x : extras_) fault::detail::SystemRemove(x.c_str());
    return whole;
  }
  int expected = kNaming;
  if (!state.compare_exchange_strong(expected, kUndoing)) return false;
  const bool whole = UndoSlots();
  if (whole) RemoveExtras();
  return End() && whole;
}

bool SetNaming::End() {
  using namespace fault::detail::naming;
  if (!registered_ || ended_) return !registered_ || state.load() != kTaken;
  int was = state.load();
  do {
    if (was == kTaken) return false;
  } while (!state.compare_exchange_weak(was, kIdle));
  ended_ = true;
  one_at_a_time.unlock();
  return true;
}

}  // namespace calibrella
