// Portable SIMD helpers. The pixel loops are written once in plain C++ or GCC/Clang vector
// extensions, which every target lowers to its own vector unit (SSE2 or AVX2 on x86-64,
// NEON on arm64). Where the system can pick a function body at load time (x86-64 Linux,
// through ifunc; CMake finds out, platform/SystemFeatures.h), a loop may ask for an AVX2
// copy beside the default one; elsewhere the attribute is empty and the default body is the
// only one.
#pragma once

#include "platform/SystemFeatures.h"

#if CALIBRELLA_HAVE_TARGET_CLONES
#define CALIBRELLA_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define CALIBRELLA_CLONES_AVX2
#endif
