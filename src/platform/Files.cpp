// The parts of the file layer every system shares. The system calls themselves are in
// FilesPosix.cpp and FilesWindows.cpp.
#include "platform/Files.h"

#include "platform/Errors.h"
#include "platform/FilesDetail.h"

namespace calibrella {

bool IsPathSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::string DirectoryOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
#if defined(_WIN32)
    if (c == ':' && i == 2) return path.substr(0, i);  // "C:name"
#endif
    if (IsPathSeparator(c)) return path.substr(0, i);
  }
  return std::string();
}

namespace fault {
namespace detail {
Budget writes;
Budget reads;
bool named_temporaries = false;
}  // namespace detail

void UseNamedTemporaries(bool named) { detail::named_temporaries = named; }

void FailWritesAfter(uint64_t bytes, int err) { detail::writes = {true, bytes, err, {}}; }
void FailReadsAfter(uint64_t bytes, int err, const std::string& path) {
  detail::reads = {true, bytes, err, path};
}
void Clear() { detail::writes.armed = detail::reads.armed = false; }
}  // namespace fault

// The failure an output file raises, after its temporary file is gone: the stream texts
// for the settings file, the platform's input/output codes for frame files.
void AtomicOutFile::Fail(int err, bool creating) {
  Abandon();
  if (errors_ == WriteErrors::kStream) {
    if (creating) throw EFCreateError(path_);
    throw EWriteError();
  }
  throw EInOutError(IoCodeFromErrno(err));
}

}  // namespace calibrella
