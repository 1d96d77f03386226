#include "calib/DarkKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "calib/Extended.h"

namespace calibrella {
namespace {

// DarkColumn decides most pixels in doubles and tells by cheap tests which ones the doubles
// may get wrong. Against the full rule, every pixel from integers (ExtendedDarkPixel), over
// columns built to sit on halves, a hair off them, and where the tests are at their edges.
struct Column {
  std::vector<double> thermal, bias;
  void Add(double t, double b) {
    thermal.push_back(t);
    bias.push_back(b);
  }
};

// The limits are counted from the double sum, as the vector lanes round it; the last
// n mod 4 pixels count a sum of exactly 65535.5 as not above.
DarkClamps ExpectedClamps(const Column& c, double scale) {
  DarkClamps k;
  const size_t n = c.thermal.size(), lanes = n / 4 * 4;
  for (size_t i = 0; i < n; ++i) {
    const double s = c.thermal[i] * scale + c.bias[i];
    k.low += s < -0.5;
    k.high += i < lanes ? s >= 65535.5 : s > 65535.5;
  }
  return k;
}

void ExpectAsExtended(const Column& c, double scale) {
  SCOPED_TRACE(testing::Message() << "scale " << std::hexfloat << scale);
  const size_t n = c.thermal.size();
  std::vector<uint16_t> out(n);
  DarkClamps clamps;
  DarkColumn(c.thermal.data(), c.bias.data(), scale, n, out.data(), clamps);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(out[i], ExtendedDarkPixel(c.thermal[i], scale, c.bias[i]))
        << std::hexfloat << "thermal " << c.thermal[i] << " bias " << c.bias[i] << " at " << i;
  }
  const DarkClamps expected = ExpectedClamps(c, scale);
  EXPECT_EQ(clamps.low, expected.low);
  EXPECT_EQ(clamps.high, expected.high);
}

const double kScales[] = {0,
                          1,
                          2,
                          0.5,
                          0.25,
                          0.75,
                          1.5,
                          3,
                          5,
                          5 / 60.,
                          7 / 60.,
                          1.0 / 3,
                          0x1p-60,
                          0x1p+40,
                          1200 / 60.,
                          -5 / 60.,
                          0x1.fffffffffffffp-1,
                          0x1.0000000000001p+0,
                          0x1p-1074,
                          4.9e-324 * 3};

TEST(DarkColumn, MastersOfFewFramesLandOnHalves) {
  // Means of 8 and of 6 values, as stacks of 12 and 10 frames give them.
  std::mt19937_64 rng(11);
  for (double kept : {8.0, 6.0, 3.0}) {
    Column c;
    for (int i = 0; i < 4099; ++i) {
      const double b = std::round(rng() % 524288) / kept;
      c.Add(std::round(double(rng() % 4000)) / kept - 100 / kept, b);
    }
    for (double scale : kScales) ExpectAsExtended(c, scale);
  }
}

TEST(DarkColumn, SumsAHairFromAHalf) {
  // Thermal values that would put the sum exactly on a half, moved by a few units in the
  // last place: the product, the sum or both are then rounded right at the half.
  std::mt19937_64 rng(12);
  for (double scale : kScales) {
    if (scale == 0 || std::fabs(scale) < 0x1p-1000 || std::fabs(scale) > 1e6) continue;
    Column c;
    for (int i = 0; i < 2000; ++i) {
      const double b = double(rng() % 60000) + double(rng() % 8) / 8;
      const double half = double(rng() % 60000) + 0.5;
      double t = (half - b) / scale;
      for (int step = int(rng() % 7) - 3; step > 0; --step) t = std::nextafter(t, INFINITY);
      for (int step = int(rng() % 7) - 3; step > 0; --step) t = std::nextafter(t, -INFINITY);
      c.Add(t, b);
    }
    ExpectAsExtended(c, scale);
  }
}

TEST(DarkColumn, EdgesOfTheExactnessTests) {
  Column c;
  const double halves[] = {0.5, 1000.5, 1001.5, 65534.5, 65535.5, -0.5};
  for (double h : halves) {
    c.Add(0, h);  // a zero product
    c.Add(-0.0, h);
    c.Add(0x1p-1074, h);   // products that fall below the doubles, or among the
    c.Add(-0x1p-1074, h);  // subnormal ones
    c.Add(0x1p-1000, h);
    c.Add(0x1p-1022, h);
    c.Add(0x1.fffffffffffffp-1, h);  // a full significand: short scales round it
    c.Add(0x1.0000000000001p+3, h);
    c.Add(0x1.8p-50, h);
    c.Add(3, h - 3);  // exact products meeting the half
    c.Add(0.125, h - 0.125);
    c.Add(1e300, h);  // beyond the doubles' range
    c.Add(-1e300, h);
    c.Add(65535, h);  // held at the limits
    c.Add(-65535, h);
  }
  c.Add(NAN, 1000);
  c.Add(INFINITY, 1000);
  c.Add(-INFINITY, 1000);
  for (double scale : kScales) ExpectAsExtended(c, scale);
}

TEST(DarkColumn, EveryLengthOfColumn) {
  // Whole blocks, a short last block and the last pixels one at a time.
  std::mt19937_64 rng(13);
  for (size_t n = 1; n <= 41; ++n) {
    SCOPED_TRACE(n);
    Column c;
    for (size_t i = 0; i < n; ++i) {
      const double b = i % 3 == 0 ? 65535.5 : double(rng() % 70000) / 8 - 16;
      c.Add(double(int64_t(rng() % 400)) / 8 - 25, b);
    }
    for (double scale : {0.0, 1.0, 0.5, 5 / 60., 40.0}) ExpectAsExtended(c, scale);
  }
}

}  // namespace
}  // namespace calibrella
