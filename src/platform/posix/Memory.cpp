// The machine's memory and the process's address space on POSIX systems.
#include "platform/Memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace calibrella {

namespace {

// Bytes of address space the process maps now (Linux: the first field of
// /proc/self/statm, in pages); 0 where the system does not tell.
uint64_t MappedNow() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  const bool ok = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!ok || page <= 0) return 0;
  return pages * static_cast<uint64_t>(page);
}

}  // namespace

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

uint64_t AddressSpaceLeft() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  const uint64_t used = MappedNow();
  return cap > used ? cap - used : 0;
}

}  // namespace calibrella
