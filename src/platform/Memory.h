// How much memory the system can give this process, asked before large work begins.
//
// A piece of work that needs more than the machine has would otherwise be started and
// then thrash the disk or be killed by the system. Its memory is counted first, and when
// it cannot be had the work fails at once with the platform's "Out of memory", before
// anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calibrella {

// What a piece of work will hold at its peak: every large buffer it uses, whether the
// process holds it already or has yet to allocate it.
class MemoryNeed {
 public:
  // A buffer of `bytes` during the work, of which the process holds `held` bytes
  // already (a buffer kept for reuse, a result made earlier); 0 for a new one. A larger
  // buffer held already is kept as it is and counts whole.
  void Add(uint64_t bytes, uint64_t held = 0);
  uint64_t Total() const { return total_; }    // held at once at the peak
  uint64_t Growth() const { return growth_; }  // still to be allocated

 private:
  uint64_t total_ = 0;
  uint64_t growth_ = 0;
};

// The machine's physical memory in bytes; 0 when the system does not tell.
uint64_t PhysicalMemory();

// Address space this process may still map: its limit (RLIMIT_AS, or the virtual memory
// Windows leaves it) less what it maps already; UINT64_MAX when no limit is set.
uint64_t AddressSpaceLeft();

// Maps the whole pages within [p, p + bytes) of fresh memory for writing in one call rather
// than a fault at every page. Only a hint: where the system cannot, nothing happens and the
// pages fault as they are first touched.
void PrepareForWriting(void* p, size_t bytes);

// Raises EOutOfMemory when the need cannot be had: more in all than the machine's
// physical memory, or more still to be allocated than the address space left.
void CheckMemory(const MemoryNeed& need);

}  // namespace calibrella
