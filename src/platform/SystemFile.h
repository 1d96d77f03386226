// An open file as the system knows it, held by the platform's classes without naming the
// system's own types: a descriptor on POSIX systems, a HANDLE on Windows.
#pragma once

#include <cstdint>

namespace calibrella {

using SystemFile = intptr_t;
// No file open. Neither system ever gives it for an open file (-1 is POSIX's failed open and
// Windows' INVALID_HANDLE_VALUE).
inline constexpr SystemFile kNoFile = -1;

}  // namespace calibrella
