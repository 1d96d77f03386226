#include "calib/DarkKernel.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "calib/Extended.h"
#include "platform/Simd.h"

namespace calibrella {

// Four pixels at a time in doubles, then exactly where the doubles cannot decide.
//
// Only the rounding to an integer can tell the double sum from the extended one, and only
// for a pixel within a hair of a half (x.5): everywhere else both, within 1e-10 of the
// true value for every sum in the pixel range, round to the same integer and meet the
// same limits. Near a half the double sum still decides when it is exact: when neither
// thermal x scale nor the sum with the bias had to be rounded, the double is the true
// value and so also the extended one. With masters of a few frames a pixel often lies
// exactly on a half, so that test must be cheap; the remaining pixels are done again by
// ExtendedDarkPixel, from integers.
//
// The product is known exact without forming its error: a scale of k significant bits
// times a thermal value whose significand ends in k zero bits has at most 53 significant
// bits, and is a double unless it leaves the range of normal doubles (a power of two only
// moves the exponent). Masters of few frames and the scales of whole seconds over a whole
// exposure (60 s: 15, 30, 45, 90 s...) are short. Any other product is taken as rounded,
// which sends more pixels to the exact path and never gives another pixel. The sum's
// rounding error is found exactly by Knuth's sum.
//
// For a scale whose products can be exact, many pixels lie on a half and the exactness is
// worked out with the pixels; for any other, hardly any pixel lies near one, and it is
// worked out only for a block of sixteen pixels that has one.
//
// The file is built with contraction of a * b + c off: a fused multiply-add would change
// the double sums and break the error terms.
constexpr double kNearHalf = 1e-6;

namespace {
typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Mask __attribute__((vector_size(32)));
typedef uint64_t Bits __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(16)));
typedef uint16_t Pixels __attribute__((vector_size(8)));
constexpr size_t kLanes = 4;
constexpr size_t kBlock = 4 * kLanes;

// The thermal values whose product with `scale` is exact if it is a normal double: those
// whose significand has these low bits clear (every bit when none can be known exact).
struct ShortScale {
  uint64_t low_bits;
};

ShortScale ShortScaleOf(double scale) {
  if (scale == 0) return {0};
  uint64_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  const uint64_t exponent = (bits >> 52) & 0x7ff;
  if (exponent == 0x7ff) return {~uint64_t{0}};
  uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
  if (exponent != 0) significand |= uint64_t{1} << 52;
  const int length = 64 - __builtin_clzll(significand) - __builtin_ctzll(significand);
  // A power of two only moves the thermal value's exponent.
  if (length == 1) return {0};
  if (length > 52) return {~uint64_t{0}};
  return {(uint64_t{1} << length) - 1};
}

// (By reference: a vector of this size in a return or an argument is outside the ABI of
// the machines without AVX, even when the call is inlined away.)
inline void Load(Doubles& v, const double* from) { __builtin_memcpy(&v, from, sizeof v); }

inline void Magnitude(Doubles& v) {
  Bits b;
  __builtin_memcpy(&b, &v, sizeof b);
  b &= Bits{} + 0x7fffffffffffffffull;
  __builtin_memcpy(&v, &b, sizeof v);
}

inline bool Any(const Mask& m) {
  uint64_t w[kLanes];
  __builtin_memcpy(w, &m, sizeof w);
  uint64_t any = 0;
  for (size_t k = 0; k < kLanes; ++k) any |= w[k];
  return any != 0;
}
}  // namespace

CALIBRELLA_CLONES_AVX2 void DarkColumn(const double* __restrict thermal,
                                       const double* __restrict bias, double scale, size_t n,
                                       uint16_t* __restrict out, DarkClamps& clamped) {
  constexpr double kShift = 0x1.8p52;  // rounds doubles below 2^51, halves to even
  const ShortScale short_scale = ShortScaleOf(scale);
  const Doubles zero = {};  // a scalar beside a vector stands for it in every lane
  const Doubles top = zero + 65535.0, shift = zero + kShift;
  const Doubles far = zero + (0.5 - kNearHalf);
  const Doubles below_limit = zero - 0.5, above_limit = zero + 65535.5;
  const Bits no_bits = {}, low_bits = no_bits + short_scale.low_bits;
  // The lanes of pixels g..g+3 near a half whose double sum is not known to be exact. A
  // product that left the normal doubles needs no test of its own: one among the subnormal
  // doubles leaves the sum with the bias, which lies near a half and so far above them,
  // inexact; one that fell to zero is far below half a unit of the bias at 64 bits, so
  // the extended sum is the bias, as the double sum is.
  auto inexact_near = [&](const Doubles& t, const Doubles& b, const Doubles& distance, Mask& redo) {
    const Doubles p = t * scale;
    const Doubles s = p + b;
    Bits t_bits;
    __builtin_memcpy(&t_bits, &t, sizeof t_bits);
    const Mask product_exact = (t_bits & low_bits) == no_bits;
    const Doubles bv = s - p;
    const Doubles sum_error = (p - (s - bv)) + (b - bv);
    redo = (distance > far) & ~(product_exact & (sum_error == zero));
  };
  // Pixels [y, y + groups x 4): the doubles' pixels, then the exact ones where they differ.
  // The doubles are held to 0..65535 before they are rounded: near those limits either
  // integer gives the same pixel, and a NaN gives 0, as the exact path does. Whether a
  // pixel needs that path is worked out in the same pass (kFused), only for a block that
  // has a pixel near a half (kNear), or never (kExact: a zero scale, whose sums are the
  // bias values). Pixels held at a limit are rare, and counted one by one.
  enum Mode { kExact, kNear, kFused };
  auto block = [&](size_t y, size_t groups, auto mode) {
    Mask flagged = {};  // near a half, or held at a limit
    for (size_t g = y; g < y + groups * kLanes; g += kLanes) {
      Doubles t, b;
      Load(t, thermal + g);
      Load(b, bias + g);
      const Doubles s = t * scale + b;
      flagged |= (s < below_limit) | (s >= above_limit);
      Doubles v = s > zero ? s : zero;
      v = v < top ? v : top;
      const Doubles rounded = (v + shift) - shift;
      const Ints whole = __builtin_convertvector(rounded, Ints);
      const Pixels pixels = __builtin_convertvector(whole, Pixels);
      __builtin_memcpy(out + g, &pixels, sizeof pixels);
      if constexpr (decltype(mode)::value != kExact) {
        Doubles distance = v - rounded;
        Magnitude(distance);
        if constexpr (decltype(mode)::value == kFused) {
          Mask redo;
          inexact_near(t, b, distance, redo);
          flagged |= redo;
        } else {
          flagged |= distance > far;
        }
      }
    }
    if (__builtin_expect(!Any(flagged), 1)) return;
    // As the sums round: below -0.5 to below 0, from 65535.5 to above 65535.
    for (size_t i = y; i < y + groups * kLanes; ++i) {
      const double s = thermal[i] * scale + bias[i];
      clamped.low += s < -0.5;
      clamped.high += s >= 65535.5;
    }
    if constexpr (decltype(mode)::value == kExact) return;
    for (size_t g = y; g < y + groups * kLanes; g += kLanes) {
      Doubles t, b;
      Load(t, thermal + g);
      Load(b, bias + g);
      const Doubles s = t * scale + b;
      Doubles v = s > zero ? s : zero;
      v = v < top ? v : top;
      Doubles distance = v - ((v + shift) - shift);
      Magnitude(distance);
      Mask redo;
      inexact_near(t, b, distance, redo);
      if (!Any(redo)) continue;
      for (size_t k = 0; k < kLanes; ++k) {
        if (redo[k]) out[g + k] = ExtendedDarkPixel(thermal[g + k], scale, bias[g + k]);
      }
    }
  };
  auto blocks = [&](size_t y0, size_t groups) {
    if (scale == 0) {
      block(y0, groups, std::integral_constant<Mode, kExact>{});
    } else if (short_scale.low_bits != ~uint64_t{0}) {
      block(y0, groups, std::integral_constant<Mode, kFused>{});
    } else {
      block(y0, groups, std::integral_constant<Mode, kNear>{});
    }
  };
  size_t y = 0;
  for (; y + kBlock <= n; y += kBlock) blocks(y, kBlock / kLanes);
  if (y + kLanes <= n) {
    const size_t groups = (n - y) / kLanes;
    blocks(y, groups);
    y += groups * kLanes;
  }
  for (; y < n; ++y) {
    const double v = thermal[y] * scale + bias[y];
    clamped.low += v < -0.5;
    clamped.high += v > 65535.5;
    out[y] = ExtendedDarkPixel(thermal[y], scale, bias[y]);
  }
}

}  // namespace calibrella
