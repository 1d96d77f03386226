// The machine's memory and the process's address space on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/Memory.h"

#include <windows.h>

namespace calibrella {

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

void PrepareForWriting(void*, size_t) {}

}  // namespace calibrella
