// Extended precision without the machine's extended type.
//
// The program's arithmetic is defined with a 64-bit significand and rounding to nearest,
// halves to even (the x87 format). Only x86 has that format in hardware, and even there
// the result depends on the FPU's precision control and on the compiler. These functions
// compute it exactly from integers: the same bits on every system and with every build.
//
// An Extended holds (negative ? -1 : 1) x mantissa x 2^exponent with a normalised
// 64-bit mantissa (top bit set), or zero (mantissa 0). The exponent is not bounded as the
// x87 one is; for the operands the program meets (products and sums of finite doubles)
// that never matters, since no such result leaves the x87 range.
#pragma once

#include <cstdint>

namespace calibrella {

struct Extended {
  bool negative = false;
  uint64_t mantissa = 0;
  int32_t exponent = 0;

  bool IsZero() const { return mantissa == 0; }
};

// The double exactly (every finite double has an exact Extended). Not for NaN or infinity.
Extended ExtendedFromDouble(double value);
// The exact product and sum, each rounded to a 64-bit significand, halves to even.
Extended ExtendedMul(const Extended& a, const Extended& b);
Extended ExtendedAdd(const Extended& a, const Extended& b);
inline Extended ExtendedNeg(Extended a) {
  if (!a.IsZero()) a.negative = !a.negative;
  return a;
}
// -1, 0 or 1 as |a| is below, equal to or above |b|.
int ExtendedCompareMagnitude(const Extended& a, const Extended& b);

// thermal x scale + bias as the dark series defines a pixel: the product and the sum each at
// extended precision, then rounded to an integer with halves to even; negative results
// give 0 and results above 65535 give 65535. NaN gives 0, as a comparison with it fails.
uint16_t ExtendedDarkPixel(double thermal, double scale, double bias);

// |a - b| > limit, the difference formed at extended precision.
bool ExtendedDifferenceExceeds(double a, double b, double limit);

}  // namespace calibrella
