#include "calib/MasterGrid.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "calib/Extended.h"

namespace calibrella {
namespace {

// Sums of `kept` pixel values each, spread so that some differences of means are exact and
// others are not.
void FillSums(MasterGrid& grid, std::mt19937& rng, uint32_t kept, uint32_t level, uint32_t spread) {
  for (int32_t x = 0; x < grid.Width(); ++x) {
    uint32_t* column = grid.SumColumn(x);
    for (int32_t y = 0; y < grid.Height(); ++y)
      column[y] = level * kept + uint32_t(rng() % (spread * kept));
  }
}

TEST(MasterGridTest, ValuesFromSumsAreTheExtendedMeansAndDifferencesHeldAsDoubles) {
  // Counts: ordinary, a power of two, and a long list whose means are checked one by one.
  // Columns longer than the pieces the values are formed in.
  const int32_t width = 3, height = 1100;
  size_t rounded = 0;  // differences the doubles do not hold exactly
  for (uint32_t bias_kept : {6u, 8u, 2051u}) {
    for (uint32_t dark_kept : {7u, 2051u}) {
      SCOPED_TRACE(testing::Message() << bias_kept << " " << dark_kept);
      std::mt19937 rng(bias_kept * 31 + dark_kept);
      MasterGrid bias, thermal;
      bias.ResetSums(width, height, bias_kept);
      FillSums(bias, rng, bias_kept, 1000, 200);
      thermal.ResetSums(width, height, dark_kept, &bias);
      // Darks up to four times the bias: differences of unlike size are not exact doubles.
      FillSums(thermal, rng, dark_kept, 1050, 3000);
      ASSERT_TRUE(thermal.BasedOn(bias));
      std::vector<double> b(height), t(height), t_given(height);
      for (int32_t x = 0; x < width; ++x) {
        bias.Values(x, 0, height, b.data());
        thermal.Values(x, 0, height, t.data());
        thermal.Values(x, 0, height, t_given.data(), b.data());
        for (int32_t y = 0; y < height; ++y) {
          const double mean_b = ExtendedQuotient(bias.SumColumn(x)[y], bias_kept);
          const double mean_d = ExtendedQuotient(thermal.SumColumn(x)[y], dark_kept);
          ASSERT_EQ(b[y], mean_b) << x << "," << y;
          ASSERT_EQ(t[y], ExtendedSubtract(mean_d, mean_b)) << x << "," << y;
          rounded += (mean_d - mean_b) + mean_b != mean_d;
          ASSERT_EQ(t_given[y], t[y]) << x << "," << y;
        }
        EXPECT_EQ(thermal.At(x, 517), t[517]);
      }
      // A band of rows across the columns gives the same values.
      for (auto [y0, rows] : {std::pair<int32_t, size_t>{0, 8}, {517, 13}, {0, size_t(height)}}) {
        std::vector<double> band_b(width * rows), band_t(width * rows), band_given(width * rows);
        bias.BandValues(y0, rows, band_b.data());
        thermal.BandValues(y0, rows, band_t.data());
        thermal.BandValues(y0, rows, band_given.data(), band_b.data());
        for (int32_t x = 0; x < width; ++x) {
          std::vector<double> column(rows);
          bias.Values(x, y0, rows, column.data());
          ASSERT_EQ(std::vector<double>(band_b.begin() + x * rows, band_b.begin() + (x + 1) * rows),
                    column);
          thermal.Values(x, y0, rows, column.data());
          ASSERT_EQ(std::vector<double>(band_t.begin() + x * rows, band_t.begin() + (x + 1) * rows),
                    column);
        }
        ASSERT_EQ(band_given, band_t);
      }
    }
  }
  EXPECT_GT(rounded, 0u);
}

TEST(MasterGridTest, AThermalGridKeepsTheBiasItWasTakenAgainst) {
  MasterGrid bias, thermal;
  bias.ResetSums(1, 1, 4);
  bias.SumColumn(0)[0] = 401;  // 100.25
  thermal.ResetSums(1, 1, 4, &bias);
  thermal.SumColumn(0)[0] = 398;  // 99.5
  EXPECT_EQ(thermal.At(0, 0), -0.75);
  const uint64_t shared = bias.HeldBytes() + thermal.HeldBytes(&bias);
  bias.ResetSums(1, 1, 2);  // the bias stacked again: new cells
  bias.SumColumn(0)[0] = 100;
  EXPECT_FALSE(thermal.BasedOn(bias));
  EXPECT_EQ(thermal.At(0, 0), -0.75);
  double band = 0;
  thermal.BandValues(0, 1, &band);
  EXPECT_EQ(band, -0.75);
  EXPECT_EQ(bias.At(0, 0), 50.0);
  EXPECT_GT(bias.HeldBytes() + thermal.HeldBytes(&bias), shared);
  // Values set directly serve as a base too.
  MasterGrid direct;
  direct.Reset(1, 1);
  direct.Column(0)[0] = 0.25;
  thermal.ResetSums(1, 1, 4, &direct);
  thermal.SumColumn(0)[0] = 5;
  EXPECT_EQ(thermal.At(0, 0), 1.0);
  thermal.BandValues(0, 1, &band);
  EXPECT_EQ(band, 1.0);
  direct.BandValues(0, 1, &band);
  EXPECT_EQ(band, 0.25);
}

}  // namespace
}  // namespace calibrella
