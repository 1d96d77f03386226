/*
 * Takes small blocks from malloc and larger ones in whole huge pages, turning a null result into
 * EOutOfMemory.
 */
#include "platform/Buffer.h"

#include <cstdint>
#include <cstdlib>

#include "platform/Errors.h"

namespace calibrella::detail {

void* AllocateLarge(size_t bytes) {
  // malloc(0) may return null, which would pass for a lack of memory.
  if (bytes == 0) bytes = 1;
  if (bytes < kSmallBlock) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw EOutOfMemory();
    return p;
  }
  // Keeps the rounding sum below from wrapping round to a small size.
  if (bytes > SIZE_MAX - kHugePage) throw EOutOfMemory();
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = AllocateHugeAligned(rounded);
  if (p == nullptr) throw EOutOfMemory();
  return p;
}

}  // namespace calibrella::detail
