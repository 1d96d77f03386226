#include "calib/Extended.h"

#include <cmath>
#include <cstring>

namespace calibrella {
namespace {

using u128 = unsigned __int128;

int LeadingZeros128(u128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  if (high != 0) return __builtin_clzll(high);
  return 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

// Rounds value x 2^exponent, plus a positive amount below the unit of value's last bit
// when `sticky`, to a 64-bit significand, halves to even.
Extended Round128(bool negative, u128 value, bool sticky, int32_t exponent) {
  Extended r;
  if (value == 0) return r;  // callers never pass a bare sticky bit
  const int top = 127 - LeadingZeros128(value);
  r.negative = negative;
  if (top <= 63) {
    // Fits as it is: a sticky bit cannot arise here (no bits were shifted out).
    r.mantissa = static_cast<uint64_t>(value) << (63 - top);
    r.exponent = exponent - (63 - top);
    return r;
  }
  const int shift = top - 63;
  uint64_t kept = static_cast<uint64_t>(value >> shift);
  const u128 rest = value & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
  r.exponent = exponent + shift;
  if (up) {
    ++kept;
    if (kept == 0) {  // carried out of 64 bits
      kept = uint64_t(1) << 63;
      ++r.exponent;
    }
  }
  r.mantissa = kept;
  return r;
}

// A finite double as (negative, integer significand without trailing zeros, exponent).
struct Parts {
  bool negative;
  uint64_t mantissa;  // 0 for zero
  int32_t exponent;
};

inline Parts Split(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Parts p{(bits >> 63) != 0, bits & ((uint64_t(1) << 52) - 1), 0};
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased != 0) p.mantissa |= uint64_t(1) << 52;
  p.exponent = (biased == 0 ? 1 : biased) - 1075;
  if (p.mantissa != 0) {
    const int zeros = __builtin_ctzll(p.mantissa);
    p.mantissa >>= zeros;
    p.exponent += zeros;
  }
  return p;
}

}  // namespace

Extended ExtendedFromDouble(double value) {
  const Parts parts = Split(value);
  if (parts.mantissa == 0) return Extended{};
  const int zeros = __builtin_clzll(parts.mantissa);
  return Extended{parts.negative, parts.mantissa << zeros, parts.exponent - zeros};
}

Extended ExtendedMul(const Extended& a, const Extended& b) {
  if (a.IsZero() || b.IsZero()) return Extended{};
  return Round128(a.negative != b.negative, u128(a.mantissa) * b.mantissa, false,
                  a.exponent + b.exponent);
}

int ExtendedCompareMagnitude(const Extended& a, const Extended& b) {
  if (a.IsZero() || b.IsZero()) return int(!a.IsZero()) - int(!b.IsZero());
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  if (a.mantissa != b.mantissa) return a.mantissa < b.mantissa ? -1 : 1;
  return 0;
}

Extended ExtendedAdd(const Extended& a, const Extended& b) {
  if (a.IsZero()) {
    if (!b.IsZero()) return b;
    // Both zero: the sum of two zeros is negative only when both are (round to nearest).
    Extended z;
    z.negative = a.negative && b.negative;
    return z;
  }
  if (b.IsZero()) return a;
  const bool a_larger = ExtendedCompareMagnitude(a, b) >= 0;
  const Extended& big = a_larger ? a : b;
  const Extended& small = a_larger ? b : a;
  // Both mantissas moved up 62 bits: the larger then has its top bit at 125, so a sum
  // cannot leave 128 bits, and an aligned smaller operand keeps 62 guard bits.
  const u128 x = u128(big.mantissa) << 62;
  const u128 y_full = u128(small.mantissa) << 62;
  const int64_t distance = int64_t(big.exponent) - small.exponent;
  u128 y = 0;
  bool sticky = false;
  if (distance >= 128) {
    sticky = true;  // small is not zero
  } else {
    y = y_full >> distance;
    sticky = distance > 0 && (y_full & ((u128(1) << distance) - 1)) != 0;
  }
  const int32_t exponent = big.exponent - 62;
  if (big.negative == small.negative) return Round128(big.negative, x + y, sticky, exponent);
  if (x == y && !sticky) {
    return Extended{};  // exact cancellation gives +0 in round to nearest
  }
  // x - (y + d) with 0 < d < 1 lies strictly between x - y - 1 and x - y: keep x - y - 1
  // with the sticky bit. Bits were lost only when distance >= 2, and then x - y > 2^124,
  // so the rounding point lies far above the sticky bit.
  const u128 difference = sticky ? x - y - 1 : x - y;
  return Round128(big.negative, difference, sticky, exponent);
}

namespace {

inline int BitLength(u128 v) { return v == 0 ? 0 : 128 - LeadingZeros128(v); }

// Rounds an integer to 64 significant bits, halves to even: value x 2^exponent in, the
// rounded significand and its exponent out.
inline void RoundTo64(u128& value, int32_t& exponent) {
  const int length = BitLength(value);
  if (length <= 64) return;
  const int shift = length - 64;
  u128 kept = value >> shift;
  const u128 rest = value & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  value = kept;  // may be 2^64 after a carry: still exact, one bit longer
  exponent += shift;
}

// Value x 2^exponent (value < 2^65, exponent < 0 or value small) rounded to an integer
// with halves to even and held to 0..65535; value is positive.
inline uint16_t HeldInteger(u128 value, int32_t exponent) {
  if (exponent >= 0)
    return exponent > 16 || (value << exponent) >= UINT16_MAX ? UINT16_MAX
                                                              : uint16_t(value << exponent);
  const int shift = -exponent;
  if (shift > 66) return 0;  // value < 2^65: below 1/2
  const u128 whole = value >> shift;
  const u128 rest = value & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  const u128 rounded = whole + ((rest > half || (rest == half && (whole & 1) != 0)) ? 1 : 0);
  return rounded >= UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(rounded);
}

// The pixel rule for the usual operands: both terms of the sum placed on one binary grid
// in a 128-bit integer. False when they do not fit (a tiny product beside the bias, or
// magnitudes far beyond the pixel range); the general path takes those.
inline bool GridPixel(double thermal, double scale, double bias, uint16_t& out) {
  const Parts t = Split(thermal), r = Split(scale), b = Split(bias);
  u128 product = u128(t.mantissa) * r.mantissa;
  int32_t product_exponent = t.exponent + r.exponent;
  RoundTo64(product, product_exponent);
  if (product == 0 || b.mantissa == 0) return false;
  const int product_top = product_exponent + BitLength(product);
  const int bias_top = b.exponent + BitLength(b.mantissa);
  const int32_t grid = product_exponent < b.exponent ? product_exponent : b.exponent;
  if (product_top > 40 || bias_top > 40 || product_top - grid > 120 || bias_top - grid > 120)
    return false;
  const __int128 p = static_cast<__int128>(product << (product_exponent - grid));
  const __int128 q = static_cast<__int128>(u128(b.mantissa) << (b.exponent - grid));
  const __int128 sum = (t.negative != r.negative ? -p : p) + (b.negative ? -q : q);
  if (sum <= 0) {
    out = 0;
    return true;
  }
  u128 value = static_cast<u128>(sum);
  int32_t exponent = grid;
  RoundTo64(value, exponent);
  out = HeldInteger(value, exponent);
  return true;
}

}  // namespace

uint16_t ExtendedDarkPixel(double thermal, double scale, double bias) {
  if (!std::isfinite(thermal) || !std::isfinite(scale) || !std::isfinite(bias)) {
    // Infinite or NaN operands: the result is no longer a question of rounding, and the
    // double operations give the same infinity or NaN as extended ones would.
    const double v = thermal * scale + bias;
    if (!(v > 0)) return 0;
    return UINT16_MAX;
  }
  uint16_t pixel;
  if (GridPixel(thermal, scale, bias, pixel)) return pixel;
  const Extended v =
      ExtendedAdd(ExtendedMul(ExtendedFromDouble(thermal), ExtendedFromDouble(scale)),
                  ExtendedFromDouble(bias));
  if (v.IsZero() || v.negative) return 0;
  // v = mantissa x 2^exponent > 0, with 2^63 <= mantissa < 2^64.
  if (v.exponent >= 0) return UINT16_MAX;  // v >= 2^63
  const int shift = -v.exponent;
  if (shift > 64) return 0;  // v < 1/2
  const uint64_t whole = shift == 64 ? 0 : v.mantissa >> shift;
  const u128 rest = u128(v.mantissa) & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  const uint64_t rounded = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
  return rounded >= UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(rounded);
}

bool ExtendedDifferenceExceeds(double a, double b, double limit) {
  const Extended difference =
      ExtendedAdd(ExtendedFromDouble(a), ExtendedNeg(ExtendedFromDouble(b)));
  return ExtendedCompareMagnitude(difference, ExtendedFromDouble(limit)) > 0;
}

namespace {

// sign x q x 2^exponent, q a 64-bit significand (top bit set), rounded to a double,
// halves to even. Results below the normal range are not met by the program's values.
double RoundToDouble(bool negative, uint64_t q, int32_t exponent) {
  uint64_t kept = q >> 11;
  const uint64_t rest = q & 0x7ff;
  if (rest > 0x400 || (rest == 0x400 && (kept & 1) != 0)) ++kept;  // may reach 2^53: exact
  const double magnitude = std::ldexp(static_cast<double>(kept), exponent + 11);
  return negative ? -magnitude : magnitude;
}

}  // namespace

double ExtendedToDouble(const Extended& e) {
  if (e.IsZero()) return 0.0;
  return RoundToDouble(e.negative, e.mantissa, e.exponent);
}

double ExtendedQuotient(uint64_t num, uint64_t den) {
  if (num == 0) return 0.0;
  // q = floor(num 2^s / den) with 2^63 <= q < 2^64; the remainder decides the rounding.
  const int num_bits = 64 - __builtin_clzll(num);
  const int den_bits = 64 - __builtin_clzll(den);
  int s = 63 - num_bits + den_bits;  // q then has 64 or 65 bits... or 63: adjusted below
  u128 q = (u128(num) << s) / den;
  if (q >= (u128(1) << 64)) {
    --s;
  } else if (q < (u128(1) << 63)) {
    ++s;
  }
  const u128 scaled = u128(num) << s;
  q = scaled / den;
  const u128 r = scaled % den;
  uint64_t q64 = static_cast<uint64_t>(q);
  if (2 * r > den || (2 * r == den && (q64 & 1) != 0)) {
    ++q64;
    if (q64 == 0) {  // carried out of 64 bits
      q64 = uint64_t(1) << 63;
      --s;
    }
  }
  return RoundToDouble(false, q64, -s);
}

double ExtendedDivide(double a, double b) {
  const Parts pa = Split(a);
  const Parts pb = Split(b);
  if (pa.mantissa == 0) return (pa.negative != pb.negative) ? -0.0 : 0.0;
  // The significands' quotient, exact to its last rounding; the exponents apart.
  const double q = ExtendedQuotient(pa.mantissa, pb.mantissa);
  const double magnitude = std::ldexp(q, pa.exponent - pb.exponent);
  return pa.negative != pb.negative ? -magnitude : magnitude;
}

double ExtendedSubtract(double a, double b) {
  return ExtendedToDouble(ExtendedAdd(ExtendedFromDouble(a), ExtendedNeg(ExtendedFromDouble(b))));
}

}  // namespace calibrella
