#include "platform/Memory.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "platform/Errors.h"

namespace calibrella {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

#if !defined(_WIN32)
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
#endif

}  // namespace

void MemoryNeed::Add(uint64_t bytes, uint64_t held) {
  total_ = SaturatingAdd(total_, bytes > held ? bytes : held);
  if (bytes > held) growth_ = SaturatingAdd(growth_, bytes - held);
}

#if defined(_WIN32)

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

uint64_t AddressSpaceLeft() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullAvailVirtual;
}

#else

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

#endif

void CheckMemory(const MemoryNeed& need) {
  const uint64_t physical = PhysicalMemory();
  if (physical != 0 && need.Total() > physical) throw EOutOfMemory();
  if (need.Growth() > AddressSpaceLeft()) throw EOutOfMemory();
}

}  // namespace calibrella
