// The memory a piece of work needs, checked against what the system can give (the system's
// figures are in posix/Memory.cpp and windows/Memory.cpp).
#include "platform/Memory.h"

#include "platform/Errors.h"

namespace calibrella {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void MemoryNeed::Add(uint64_t bytes, uint64_t held) {
  total_ = SaturatingAdd(total_, bytes > held ? bytes : held);
  if (bytes > held) growth_ = SaturatingAdd(growth_, bytes - held);
}

void CheckMemory(const MemoryNeed& need) {
  const uint64_t physical = PhysicalMemory();
  if (physical != 0 && need.Total() > physical) throw EOutOfMemory();
  if (need.Growth() > AddressSpaceLeft()) throw EOutOfMemory();
}

}  // namespace calibrella
