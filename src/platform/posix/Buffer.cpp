// Large buffers on POSIX systems: huge-page aligned blocks from posix_memalign, with the
// kernel asked for transparent huge pages, and unused tails handed back with madvise where
// the system has these requests (platform/SystemFeatures.h).
#include "platform/Buffer.h"

#include <sys/mman.h>

#include <cstdlib>

#include "platform/SystemFeatures.h"

namespace calibrella::detail {

void* AllocateHugeAligned(size_t rounded) {
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
#if CALIBRELLA_HAVE_MADV_HUGEPAGE
  ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void FreeLarge(void* p, size_t) { std::free(p); }

void DiscardTail(void* p, size_t keep, size_t bytes) {
#if CALIBRELLA_HAVE_MADV_DONTNEED
  if (bytes < kSmallBlock) return;
  const size_t start = (keep + kHugePage - 1) / kHugePage * kHugePage;
  const size_t end = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (start < end) ::madvise(static_cast<char*>(p) + start, end - start, MADV_DONTNEED);
#else
  (void)p, (void)keep, (void)bytes;  // the memory stays with the block
#endif
}

}  // namespace calibrella::detail
