// Large buffers on Windows: huge-page aligned blocks from _aligned_malloc. Their memory
// stays with them until they are freed.
#include "platform/Buffer.h"

#include <malloc.h>

#include <cstdlib>

namespace calibrella::detail {

void* AllocateHugeAligned(size_t rounded) { return ::_aligned_malloc(rounded, kHugePage); }

void FreeLarge(void* p, size_t bytes) {
  // Blocks below kSmallBlock came from malloc, the others from _aligned_malloc.
  if (bytes < kSmallBlock) {
    std::free(p);
  } else {
    ::_aligned_free(p);
  }
}

void DiscardTail(void*, size_t, size_t) {}

}  // namespace calibrella::detail
