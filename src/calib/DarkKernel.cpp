#include "calib/DarkKernel.h"

#include "calib/Extended.h"
#include "platform/Simd.h"

namespace calibrella {

// Four pixels at a time in doubles, then exactly where the doubles cannot decide.
//
// Only the rounding to an integer can tell the double sum from the extended one, and only
// for a pixel within a hair of a half (x.5): everywhere else both, within 1e-10 of the
// true value for every sum in the pixel range, round to the same integer and meet the
// same limits. Near a half the double sum still decides when it is exact: when neither
// thermal x scale nor the sum with the bias had to be rounded (their rounding errors,
// found exactly by Dekker's product and Knuth's sum, are zero), the double is the true
// value and so also the extended one. With masters of a few frames a pixel often lies
// exactly on a half, and this test keeps those out of the slow path. The remaining pixels
// are done again by ExtendedDarkPixel, from integers.
//
// The file is built with contraction of a * b + c off: a fused multiply-add would change
// the double sums and break the error terms.
constexpr double kNearHalf = 1e-6;

namespace {
typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Mask __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(16)));
}  // namespace

CALIBRELLA_CLONES_AVX2 void DarkColumn(const double* __restrict thermal,
                                       const double* __restrict bias, double scale, size_t n,
                                       uint16_t* __restrict out, DarkClamps& clamped) {
  constexpr double kShift = 0x1.8p52;     // rounds doubles below 2^51, halves to even
  constexpr double kSplit = 134217729.0;  // 2^27 + 1, Veltkamp's splitter for doubles
  const double scale_c = kSplit * scale;
  const double scale_high_1 = scale_c - (scale_c - scale);
  const Doubles zero = {};  // a scalar beside a vector stands for it in every lane
  const Doubles scale_high = zero + scale_high_1;
  const Doubles scale_low = zero + (scale - scale_high_1);
  const Doubles low = zero - 1.0, high = zero + 65536.0, top = zero + 65535.0;
  const Doubles half = zero + 0.5, near = zero + kNearHalf, shift = zero + kShift;
  const Doubles split = zero + kSplit;
  Mask below = {0, 0, 0, 0}, above = {0, 0, 0, 0};
  size_t y = 0;
  for (; y + 4 <= n; y += 4) {
    Doubles t, b;
    __builtin_memcpy(&t, thermal + y, sizeof t);
    __builtin_memcpy(&b, bias + y, sizeof b);
    const Doubles p = t * scale;
    const Doubles s = p + b;
    Doubles v = s < low ? low : s;
    v = v > high ? high : v;
    const Doubles rounded = (v + shift) - shift;
    const Doubles distance = v - rounded;
    const Doubles from_half = half - (distance < zero ? -distance : distance);
    below -= rounded < zero;  // a true comparison is -1 in each lane
    above -= rounded > top;
    Doubles held = rounded < zero ? zero : rounded;
    held = held > top ? top : held;
    const Ints pixels = __builtin_convertvector(held, Ints);
    for (int k = 0; k < 4; ++k) out[y + k] = static_cast<uint16_t>(pixels[k]);
    // The error terms are cheap beside a branch that would guess wrong for a third of
    // the groups, so they are formed for every group; a redo is rare and predictable.
    const Doubles tc = split * t;
    const Doubles t_high = tc - (tc - t);
    const Doubles t_low = t - t_high;
    const Doubles product_error =
        ((t_high * scale_high - p) + t_high * scale_low + t_low * scale_high) + t_low * scale_low;
    const Doubles bv = s - p;
    const Doubles sum_error = (p - (s - bv)) + (b - bv);
    const Mask exact = (product_error == zero) & (sum_error == zero);
    // NaN distances count as near, so they go to the exact path as well.
    const Mask redo = ~(from_half >= near) & ~exact;
    if (__builtin_expect((redo[0] | redo[1] | redo[2] | redo[3]) != 0, 0)) {
      for (int k = 0; k < 4; ++k) {
        if (redo[k]) out[y + k] = ExtendedDarkPixel(thermal[y + k], scale, bias[y + k]);
      }
    }
  }
  clamped.low += uint64_t(below[0] + below[1] + below[2] + below[3]);
  clamped.high += uint64_t(above[0] + above[1] + above[2] + above[3]);
  for (; y < n; ++y) {
    const double v = thermal[y] * scale + bias[y];
    clamped.low += v < -0.5;
    clamped.high += v > 65535.5;
    out[y] = ExtendedDarkPixel(thermal[y], scale, bias[y]);
  }
}

}  // namespace calibrella
