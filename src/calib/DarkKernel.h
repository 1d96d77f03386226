// The pixels of a synthetic dark frame: thermal x scale + bias, the product and the sum
// at extended precision (64-bit significand), rounded to an integer with halves to even,
// held to 0..65535. The same bits on every system and build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calibrella {

// Pixels held at the limits, counted over the calls that share the value.
struct DarkClamps {
  uint64_t low = 0;   // results below 0, held at 0
  uint64_t high = 0;  // results above 65535, held at 65535
};

// n pixels of one column: out[i] from thermal[i] x scale + bias[i].
void DarkColumn(const double* thermal, const double* bias, double scale, size_t n, uint16_t* out,
                DarkClamps& clamped);

// The dark series writes each file a band of rows at a time, a band of about this many
// bytes of pixels (whole groups of eight rows). For tests: 0 goes back to the program's own
// size; 1 gives bands of eight rows.
void LimitDarkBands(uint64_t band_bytes);

}  // namespace calibrella
