// How many processors this process may run its threads on.
#pragma once

#include <cstddef>

namespace calibrella {

// The processors the system lets this process use (its affinity, where the system has
// one), at least 1.
size_t ProcessorCount();

}  // namespace calibrella
