#include "calib/Extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "calib/Stacking.h"

namespace calibrella {
namespace {

// Cases that plain doubles, or a wider type than the x87 one, decide differently; their
// results were taken from x87 extended precision. They hold on every system.
struct PixelCase {
  double thermal, scale, bias;
  uint16_t pixel;
};
const PixelCase kPixelCases[] = {
    {0, 1, 1000.5, 1000},  // exact halves go to the even neighbour
    {0, 1, 1001.5, 1002},
    {0x1p-70, 1, 1000.5, 1000},  // the sum rounds to 1000.5 at 64 bits (wider types: 1001)
    {-0x1p-70, 1, 1001.5, 1002},
    {0x1.77p+7, 0x1.ae147ae147ae1p-2, 0x1.db958p+15, 60953},              // doubles give 60954
    {-0x1.e555555555555p+8, 0x1.6bcp+5, 0x1.6058p+14, 483},               // doubles give 482
    {0x1.308p+9, 0x1.308d3dcb08d3ep+4, 0x1.80a2p+14, 36209},              // doubles give 36208
    {-0x1.442aaaaaaaaabp+9, 0x1.3333333333333p-3, 0x1.41c18p+15, 41087},  // doubles 41088
    {-5, 100, 100, 0},                                                    // negative sums give 0
    {-0.25, 1, 0, 0},                                                     // -0.25 rounds to -0
    {1000, 20, 65000, 65535},                                             // held at the top
    {0, 1, 65534.5, 65534},    // half below the top: even
    {0, 1, 65535.5, 65535},    // would round to 65536
    {1e300, 1e300, 0, 65535},  // beyond the double range, not beyond extended
    {-1e300, 1e300, 65535, 0},
    {0x1p-1074, 0x1p-1074, 0.5, 0},
    {NAN, 1, 1000, 0},
    {INFINITY, 1, 1000, 65535},
    {INFINITY, 0, 1000, 0},  // invalid: NaN
};

TEST(ExtendedDarkPixel, KnownCases) {
  for (const PixelCase& c : kPixelCases) {
    SCOPED_TRACE(testing::Message()
                 << std::hexfloat << c.thermal << " " << c.scale << " " << c.bias);
    EXPECT_EQ(ExtendedDarkPixel(c.thermal, c.scale, c.bias), c.pixel);
  }
}

TEST(ExtendedDifference, ComparedWithTheLimitAtExtendedPrecision) {
  struct Case {
    double a, b;
    bool exceeds;
  } cases[] = {
      {-9.0, -10.0, false},  // exactly 1
      {-8.9, -10.0, true},
      {-11.0, -10.0, false},
      {-20.0, -10.0, true},
      {1.0, -0x1p-60, true},   // 1 + 2^-60 survives 64 bits (a double difference is 1)
      {1.0, -0x1p-70, false},  // 1 + 2^-70 rounds to 1 (a wider type says more)
      {0x1p60, 0x1p60 - 0x1p8, true},
      {0.0, -0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.a << " " << c.b);
    EXPECT_EQ(ExtendedDifferenceExceeds(c.a, c.b, 1.0), c.exceeds);
  }
}

// Values whose extended result lands on the middle between two doubles, so that holding it
// as a double rounds twice and gives the other neighbour than one rounding would: a mean
// of 2055 frames (2051 kept), the scale 953 s over darks of 90.9 s, a thermal difference.
TEST(ExtendedHeldAsDouble, RoundsTwiceAsTheProgramsArithmeticDoes) {
  struct Quotient {
    uint32_t num, den;
    double once, twice;
  } quotients[] = {
      {2051709, 2051, 0x1.f42c3f6838eabp+9, 0x1.f42c3f6838eaap+9},
      {8191256, 8191, 0x1.f404002001001p+9, 0x1.f404002001000p+9},
      {65540957, 65531, 0x1.f41372e13e663p+9, 0x1.f41372e13e664p+9},
      {6000, 8, 750.0, 750.0},                                // exact
      {1000, 6, 0x1.4d55555555555p+7, 0x1.4d55555555555p+7},  // far from a middle
      {0, 7, 0.0, 0.0},
  };
  for (const Quotient& q : quotients) {
    SCOPED_TRACE(std::to_string(q.num) + " / " + std::to_string(q.den));
    EXPECT_EQ(static_cast<double>(q.num) / q.den, q.once);
    EXPECT_EQ(ExtendedQuotient(q.num, q.den), q.twice);
    EXPECT_EQ(ExtendedMean(q.num, q.den), q.twice);
  }
  EXPECT_EQ(953 / 90.9, 0x1.4f7d53148f113p+3);
  EXPECT_EQ(ExtendedDivide(953, 90.9), 0x1.4f7d53148f112p+3);
  EXPECT_EQ(ExtendedDivide(2177, 1.7), 0x1.4025a5a5a5a5ap+10);
  EXPECT_EQ(ExtendedDivide(-2177, 1.7), -0x1.4025a5a5a5a5ap+10);
  EXPECT_EQ(ExtendedDivide(300, 60), 5.0);
  const double a = 0x1.b927e6b116f23p+15, b = 0x1.19b6d84c7ff34p-5;
  EXPECT_EQ(a - b, 0x1.b927d515a96d7p+15);
  EXPECT_EQ(ExtendedSubtract(a, b), 0x1.b927d515a96d6p+15);
  EXPECT_EQ(ExtendedDifference(a, b), 0x1.b927d515a96d6p+15);
  EXPECT_EQ(ExtendedDifference(1060.5, 1000.25), 60.25);  // exact: the double difference
}

TEST(ExtendedHeldAsDouble, TheFastMeanAgreesWithTheFullQuotient) {
  // Every remainder of a few counts of kept values, and sums across the 16-bit range.
  for (uint32_t den : {5u, 6u, 7u, 11u, 13u, 1367u, 2051u, 8191u, 65531u}) {
    SCOPED_TRACE(den);
    for (uint32_t base : {0u, 1000u, 40000u, 65535u}) {
      for (uint32_t k = 0; k < 3 * den && k < 200000; ++k) {
        const uint32_t num = base * den + k;
        ASSERT_EQ(ExtendedMean(num, den), ExtendedQuotient(num, den)) << num;
      }
    }
  }
}

TEST(ExtendedHeldAsDouble, OrdinaryCountsNeedNoCheck) {
  // Where the odd part of the count of kept values is at most 1024, no quotient lands near
  // the middle between two doubles: the double quotient is the value.
  for (uint32_t kept = 1; kept <= 1100; ++kept) {
    if (MeansNeedChecking(kept)) continue;
    for (uint32_t whole : {1u, 977u, 65535u}) {
      for (uint32_t j = 0; j < kept; ++j) {
        const uint32_t num = whole * kept + j;
        ASSERT_EQ(static_cast<double>(num) / kept, ExtendedQuotient(num, kept))
            << num << " / " << kept;
      }
    }
  }
  EXPECT_FALSE(MeansNeedChecking(8));
  EXPECT_FALSE(MeansNeedChecking(1024 * 3));
  EXPECT_TRUE(MeansNeedChecking(2051));
}

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64

// The x87 unit is the reference: with its precision control at 64 bits and rounding to
// nearest, long double arithmetic is the extended precision the program is defined with.
class X87Reference : public testing::Test {
 protected:
  void SetUp() override {
    __asm__ volatile("fnstcw %0" : "=m"(saved_));
    const uint16_t extended_nearest = (saved_ & ~0x0f00) | 0x0300;
    __asm__ volatile("fldcw %0" : : "m"(extended_nearest));
  }
  void TearDown() override { __asm__ volatile("fldcw %0" : : "m"(saved_)); }

  static long double ToLong(const Extended& e) {
    long double v = std::ldexp(static_cast<long double>(e.mantissa), e.exponent);
    return e.negative ? -v : v;
  }
  static uint16_t Pixel(double thermal, double scale, double bias) {
    const volatile long double v = static_cast<long double>(thermal) * scale + bias;
    if (!(v > 0.0L)) return 0;
    if (v >= 65535.0L) return UINT16_MAX;
    return static_cast<uint16_t>(std::nearbyint(v));
  }
  // Doubles of every size and sign, with runs of zeros or ones in the significand.
  static double AnyDouble(std::mt19937_64& rng) {
    uint64_t fraction = rng() >> 12;
    switch (rng() % 4) {
      case 0:
        fraction &= ~((uint64_t(1) << (rng() % 52)) - 1);
        break;
      case 1:
        fraction |= (uint64_t(1) << (rng() % 52)) - 1;
        break;
      default:
        break;
    }
    const double v = std::ldexp(1.0 + std::ldexp(double(fraction), -52), int(rng() % 2000) - 1000);
    return rng() % 2 ? -v : v;
  }

  uint16_t saved_ = 0;
};

TEST_F(X87Reference, ProductsAndSumsHaveTheSameBits) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    const double a = AnyDouble(rng);
    double b = AnyDouble(rng);
    if (i % 3 == 0) b = -a * (1 + std::ldexp(double(rng() % 64), -60));  // cancellation
    const Extended ea = ExtendedFromDouble(a), eb = ExtendedFromDouble(b);
    const Extended product = ExtendedMul(ea, eb);
    const volatile long double reference_product = static_cast<long double>(a) * b;
    ASSERT_EQ(ToLong(product), reference_product) << std::hexfloat << a << " " << b;
    // A sum of an extended value (the product) and a double, as the pixels take it.
    double c = i % 5 == 0 ? -static_cast<double>(reference_product) : AnyDouble(rng);
    if (!std::isfinite(c)) c = AnyDouble(rng);  // the product is beyond the double range
    const volatile long double reference_sum = reference_product + c;
    ASSERT_EQ(ToLong(ExtendedAdd(product, ExtendedFromDouble(c))), reference_sum)
        << std::hexfloat << a << " " << b << " " << c;
  }
}

TEST_F(X87Reference, DarkPixelsAgree) {
  std::mt19937_64 rng(11);
  const double scales[] = {7.0 / 3.0, 1.0 / 3.0, 5.0 / 60.0,  300.0 / 60.0,
                           1.0,       0.0,       -1.0 / 12.0, 1200.0 / 7.0};
  for (int i = 0; i < 2000000; ++i) {
    double thermal, scale, bias;
    switch (i % 5) {
      case 0:  // masters of 12 and 10 frames: multiples of 1/8 and 1/6
        bias = double(rng() % (65536 * 8)) / 8;
        thermal = double(int64_t(rng() % 48000) - 24000) / 6 - bias / 8;
        scale = scales[rng() % 8];
        break;
      case 1:  // exact halves, scaled by whole numbers
        bias = double(rng() % 65536) + 0.5;
        thermal = double(int64_t(rng() % 2000) - 1000) / 2;
        scale = double(rng() % 16);
        break;
      case 2:  // any scale t / exposure
        bias = double(rng() % (65536 * 6)) / 6;
        thermal = double(int64_t(rng() % 80000) - 40000) / 8;
        scale = double(int64_t(rng() % 3000) - 100) / double(1 + rng() % 900);
        break;
      case 3:  // tiny and huge magnitudes, values that clamp
        bias = std::ldexp(double(rng() % 65536), -int(rng() % 4));
        thermal = AnyDouble(rng);
        scale = AnyDouble(rng);
        break;
      default:  // near the top and the bottom
        bias = 65535 - double(rng() % 64) / 8;
        thermal = double(int64_t(rng() % 64) - 32) / 6;
        scale = scales[rng() % 8];
        if (rng() % 2) bias = 65535 - bias;
        break;
    }
    ASSERT_EQ(ExtendedDarkPixel(thermal, scale, bias), Pixel(thermal, scale, bias))
        << std::hexfloat << thermal << " " << scale << " " << bias;
  }
}

TEST_F(X87Reference, DifferencesAgree) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    const double a = double(int64_t(rng() % 4000) - 2000) / 100;
    double b = a - 1 + std::ldexp(double(int64_t(rng() % 64) - 32), -int(rng() % 80));
    if (i % 2) b = -std::ldexp(1.0, -int(rng() % 100)), b = i % 4 == 1 ? b : a - 1 - b;
    const volatile long double d = std::fabs(static_cast<long double>(a) - b);
    ASSERT_EQ(ExtendedDifferenceExceeds(a, b, 1.0), d > 1.0L) << std::hexfloat << a << " " << b;
  }
}

TEST_F(X87Reference, ValuesHeldAsDoublesAgree) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300000; ++i) {
    const uint32_t den = 1 + uint32_t(rng() % 65531);
    const uint32_t num = uint32_t(rng() % (uint64_t(den) * 65536));
    const volatile long double q = static_cast<long double>(num) / den;
    ASSERT_EQ(ExtendedMean(num, den), static_cast<double>(q)) << num << " / " << den;
    const double a = AnyDouble(rng), b = AnyDouble(rng);
    if (std::fabs(std::log2(std::fabs(a / b))) > 900) continue;  // beyond the double range
    const volatile long double quotient = static_cast<long double>(a) / b;
    ASSERT_EQ(ExtendedDivide(a, b), static_cast<double>(quotient))
        << std::hexfloat << a << " " << b;
    const volatile long double difference = static_cast<long double>(a) - b;
    ASSERT_EQ(ExtendedDifference(a, b), static_cast<double>(difference))
        << std::hexfloat << a << " " << b;
  }
}

// The program's own results do not use the x87 unit, so its precision control cannot
// change them: at 53 bits the reference itself changes, the program's pixels do not.
TEST_F(X87Reference, PrecisionControlDoesNotChangeThePixels) {
  std::vector<uint16_t> before;
  for (const PixelCase& c : kPixelCases)
    before.push_back(ExtendedDarkPixel(c.thermal, c.scale, c.bias));
  const uint16_t double_precision = (saved_ & ~0x0f00) | 0x0200;
  __asm__ volatile("fldcw %0" : : "m"(double_precision));
  std::vector<uint16_t> after;
  for (const PixelCase& c : kPixelCases)
    after.push_back(ExtendedDarkPixel(c.thermal, c.scale, c.bias));
  EXPECT_EQ(after, before);
}

#endif

}  // namespace
}  // namespace calibrella
