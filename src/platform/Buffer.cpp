#include "platform/Buffer.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <new>

#include "platform/Errors.h"

namespace calibrella::detail {
namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmall = size_t{256} << 10;

// A block aligned to a huge page; on Linux the kernel is asked to back it with huge pages.
void* AllocateAligned(size_t rounded) {
#if defined(_WIN32)
  return ::_aligned_malloc(rounded, kHugePage);
#else
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
  ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
#endif
}
}  // namespace

void* AllocateLarge(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kSmall) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw EOutOfMemory();
    return p;
  }
  if (bytes > SIZE_MAX - kHugePage) throw EOutOfMemory();
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = AllocateAligned(rounded);
  if (p == nullptr) throw EOutOfMemory();
  return p;
}

void FreeLarge(void* p, size_t bytes) {
#if defined(_WIN32)
  // Blocks below kSmall came from malloc, the others from _aligned_malloc.
  if (bytes < kSmall) {
    std::free(p);
  } else {
    ::_aligned_free(p);
  }
#else
  (void)bytes;
  std::free(p);
#endif
}

void DiscardTail(void* p, size_t keep, size_t bytes) {
#if defined(_WIN32) || !defined(MADV_DONTNEED)
  (void)p, (void)keep, (void)bytes;  // the memory stays with the block
#else
  if (bytes < kSmall) return;
  const size_t start = (keep + kHugePage - 1) / kHugePage * kHugePage;
  const size_t end = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (start < end) ::madvise(static_cast<char*>(p) + start, end - start, MADV_DONTNEED);
#endif
}

}  // namespace calibrella::detail
