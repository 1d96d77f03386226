/*
 * Keeps two process-wide atomics, a thread count and a test switch, which threads may read while
 * another sets them.
 */
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>

#include "platform/Processors.h"

namespace calibrella {
namespace {
std::atomic<size_t> workers_set{0};
std::atomic<bool> thread_starts_fail{false};
}  // namespace

bool ThreadStartsFail() { return thread_starts_fail.load(std::memory_order_relaxed); }
namespace fault {
void FailThreadStarts(bool fail) { thread_starts_fail.store(fail); }
}  // namespace fault

size_t Workers() {
  const size_t set = workers_set.load();
  if (set != 0) return set;
  // Asked once, on first use; a count of 0 becomes 1.
  static const size_t machine = std::clamp<size_t>(ProcessorCount(), 1, kMaxWorkers);
  return machine;
}

// A request for 100 is stored as 64.
void SetWorkers(size_t workers) { workers_set.store(std::min(workers, kMaxWorkers)); }

}  // namespace calibrella
