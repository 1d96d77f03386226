#include "platform/Buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "platform/Errors.h"

namespace calibrella::detail {
namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmall = size_t{256} << 10;
}  // namespace

void* AllocateLarge(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kSmall) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw EOutOfMemory();
    return p;
  }
  void* p = nullptr;
  size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (posix_memalign(&p, kHugePage, rounded) != 0 || p == nullptr) throw EOutOfMemory();
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreeLarge(void* p, size_t /*bytes*/) { std::free(p); }

}  // namespace calibrella::detail
