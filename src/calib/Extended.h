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

// Values the program forms at extended precision and then holds as doubles: the exact
// result rounded to a 64-bit significand, then to a double, each time halves to even.
// Rounding twice can give another double than rounding once (when the first rounding lands
// on the middle between two doubles), so these are not plain double arithmetic.
//
// The extended value as a double (it must lie in the double range).
double ExtendedToDouble(const Extended& e);
// num / den, den > 0: the trimmed mean of whole numbers.
double ExtendedQuotient(uint64_t num, uint64_t den);
// a / b for finite a and b != 0 (the scale t / exposure of a dark frame); the result may
// be infinite when it leaves the double range.
double ExtendedDivide(double a, double b);
// a - b for finite a and b (the thermal value, dark mean minus master bias).
double ExtendedSubtract(double a, double b);

// ExtendedQuotient for the stacking's sums (num < 2^32, 0 < den < 2^17), fast: the double
// quotient d, which is the answer unless the exact quotient lies within 2^-12 of a unit
// in the last place from the middle between two doubles; only then is it worked out in
// full. How far num / den lies from d is found exactly in doubles: d split into halves of
// 26 and 27 bits, whose products with den are exact, leaves num - d den exactly (the
// translation unit must not fuse a * b + c: -ffp-contract=off).
inline double ExtendedMean(uint32_t num, uint32_t den) {
  const double x = static_cast<double>(num);
  const double divisor = static_cast<double>(den);
  const double d = x / divisor;
  uint64_t bits;
  __builtin_memcpy(&bits, &d, sizeof bits);
  const uint64_t high_bits = bits & ~((uint64_t(1) << 27) - 1);
  const uint64_t unit_bits = bits & 0x7ff0000000000000ull;
  double high, unit;
  __builtin_memcpy(&high, &high_bits, sizeof high);
  __builtin_memcpy(&unit, &unit_bits, sizeof unit);
  unit *= 0x1p-52;  // d's unit in the last place
  const double low = d - high;
  const double residual = (x - high * divisor) - low * divisor;  // exactly num - d den
  // Near the middle (|residual| within 2^-12 units of den / 2), or d a power of two, whose
  // lower neighbour is nearer: worked out in full unless d is exact.
  const bool power_of_two = (bits & 0x000fffffffffffffull) == 0;
  const int near = (int(2 * __builtin_fabs(residual) >= divisor * (2047.0 / 2048.0) * unit) |
                    int(power_of_two)) &
                   int(residual != 0);
  return __builtin_expect(near, 0) ? ExtendedQuotient(num, den) : d;
}

// ExtendedSubtract, fast: the double difference when it is exact (as it is for values of
// like size), else worked out in full.
inline double ExtendedDifference(double a, double b) {
  const double s = a - b;
  // The rounding error of the subtraction (Knuth's two-sum): zero when s is exact.
  const double bb = s - a;
  const double err = (a - (s - bb)) + (-b - bb);
  return err == 0 ? s : ExtendedSubtract(a, b);
}

}  // namespace calibrella
