// The parts of the file layer every system shares. The system calls themselves are in
// posix/Files.cpp and windows/Files.cpp.
#include "platform/Files.h"

#include <cerrno>
#include <system_error>

#include "platform/Errors.h"
#include "platform/FilesDetail.h"

namespace calibrella {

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
}  // namespace detail

void OnOutputStep(std::function<void(OutputStep step, const std::string& path)> hook) {
  detail::StepHook() = std::move(hook);
}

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
}  // namespace fault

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

}  // namespace calibrella
