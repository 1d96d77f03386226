// The processors of this process on POSIX systems: its affinity mask where the system has
// one (Linux), else the processors online.
#include "platform/Processors.h"

#include "platform/SystemFeatures.h"
#if CALIBRELLA_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#include <unistd.h>

namespace calibrella {

size_t ProcessorCount() {
#if CALIBRELLA_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace calibrella
