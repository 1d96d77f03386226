// Shared by the system forms of the file layer (posix/Files.cpp, windows/Files.cpp): the
// injected-fault budgets of the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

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

}  // namespace calibrella::fault::detail
