// Shared by the system forms of the file layer (posix/Files.cpp, windows/Files.cpp): the
// injected-fault budgets of the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/FileId.h"
#include "platform/Files.h"

namespace calibrella::fault::detail {

struct Budget {
  bool armed = false;
  uint64_t bytes = 0;
  uint64_t from = UINT64_MAX;  // positional reads: the offset from which reads fail
  int failure = 0;
  std::string path;  // when not empty, the one file the fault applies to

  bool Applies(const std::string& file) const { return armed && (path.empty() || path == file); }
  // How many of n bytes of the file may pass before the injected failure.
  size_t Allowance(const std::string& file, size_t n) const {
    return Applies(file) ? static_cast<size_t>(std::min<uint64_t>(bytes, n)) : n;
  }
  void Spend(const std::string& file, size_t n) {
    if (Applies(file)) bytes -= n;
  }
  // Allowance and Spend for positional reads of n bytes at an offset, from several threads
  // at once: what may pass is taken at once.
  size_t Take(const std::string& file, size_t n, uint64_t offset) {
    if (!Applies(file)) return n;
    const std::lock_guard<std::mutex> hold(lock);
    size_t allowed = offset < from ? static_cast<size_t>(std::min<uint64_t>(n, from - offset)) : 0;
    allowed = Allowance(file, allowed);
    bytes -= allowed;
    return allowed;
  }
  std::mutex lock;
};

extern Budget writes;
extern Budget reads;
extern bool named_temporaries;
// Tells the test's hook of a step, when one is set.
void Step(OutputStep step, const std::string& path);

// The check of a temporary name: eight hexadecimal digits of a hash of the process id and
// the file's number.
std::string TempCheck(uint64_t pid, uint64_t n);
// Whether name is prefix, a process id, "-", a number, "-", their check and suffix; the
// process id then goes to pid.
bool ParseTempName(const std::string& name, const char* prefix, const char* suffix, uint64_t& pid);
// Whether the file is one of those given to KeepFromSweeps().
bool KeptFromSweeps(const FileId& id);

// What an interruption does to a set being named (SetNaming), before the temporaries
// being written are removed. Safe in a signal handler.
void InterruptNaming();
// A rename and a removal of the system's own, safe in a signal handler: true when done,
// or when there was no such file (somebody else did it).
bool SystemRename(const char* from, const char* to);
void SystemRemove(const char* path);

}  // namespace calibrella::fault::detail
