// The pieces that let a run judge its outliers from the stacking's own reading.
#include "outputs/StackOnce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "UTPlaca.h"
#include "analysis/FrameStats.h"

namespace calibrella::report {
namespace {

// Frames of odd sizes with three BZERO values (one wrapping past 65535), handed over as a
// stage that reads streams hands them: shuffled bands of 8 rows, two workers, frames two by
// two and the last alone. Their figures are those of their values counted whole, for frames
// small enough to be kept and for frames counted.
TEST(FrameFiguresTest, StoredRowsGiveTheFiguresOfTheWholeFrames) {
  struct Case {
    const char* what;
    uint16_t width, height;
    size_t workers;
  } cases[] = {{"kept", 333, 77, 2}, {"counted", 600, 301, 2}};
  const uint16_t bzero[3] = {32768, 0, 1000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t pixels = size_t{c.width} * c.height;
    std::mt19937 rng(5);
    std::vector<std::vector<uint16_t>> values(3, std::vector<uint16_t>(pixels));
    std::vector<std::vector<unsigned char>> stored(3, std::vector<unsigned char>(2 * pixels));
    for (size_t f = 0; f < 3; ++f)
      for (size_t p = 0; p < pixels; ++p) {
        uint16_t v = uint16_t(900 + f * 40 + rng() % 23);
        if (rng() % 500 == 0) v = uint16_t(rng() % 2 ? 0 : 65535);
        values[f][p] = v;
        const uint16_t s = uint16_t(v - bzero[f]);
        stored[f][2 * p] = uint8_t(s >> 8);
        stored[f][2 * p + 1] = uint8_t(s & 0xFF);
      }
    FrameFigures figures;
    ASSERT_GE(figures.RowsBegin(false, 3, c.workers, c.width, c.height), 2u);
    TPlaca header(nullptr);
    for (int f = 0; f < 3; ++f) figures.FrameStacked(false, "d" + std::to_string(f), header);
    std::vector<uint32_t> bands;
    for (uint32_t y0 = 0; y0 < c.height; y0 += 8) bands.push_back(y0);
    std::shuffle(bands.begin(), bands.end(), rng);
    for (size_t b = 0; b < bands.size(); ++b) {
      const uint32_t y0 = bands[b], n = std::min<uint32_t>(8, c.height - y0);
      const size_t at = size_t{y0} * c.width * 2;
      const unsigned char* pair[2] = {stored[0].data() + at, stored[1].data() + at};
      const unsigned char* alone[1] = {stored[2].data() + at};
      figures.RowsRead(b % 2, 0, 2, y0, n, pair, bzero);
      figures.RowsRead((b + 1) % 2, 2, 1, y0, n, alone, bzero + 2);
    }
    figures.RowsEnd(true);
    ASSERT_EQ(figures.Records().size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      Histogram16 whole;
      whole.Add(values[f].data(), pixels);
      const FrameStats &a = figures.Records()[f].stats, b = whole.Stats();
      EXPECT_EQ(figures.Records()[f].file, "d" + std::to_string(f));
      EXPECT_FALSE(figures.Records()[f].is_bias);
      EXPECT_EQ(a.pixels, b.pixels);
      EXPECT_EQ(a.median, b.median);
      EXPECT_EQ(a.sigma, b.sigma);
      EXPECT_EQ(a.smooth_sigma, b.smooth_sigma);
      EXPECT_EQ(a.mean, b.mean);
      EXPECT_EQ(a.min, b.min);
      EXPECT_EQ(a.max, b.max);
      EXPECT_EQ(a.zeros, b.zeros);
      EXPECT_EQ(a.saturated, b.saturated);
    }
    // A stage that stopped leaves no record of its frames.
    figures.RowsBegin(true, 1, 1, c.width, c.height);
    figures.FrameStacked(true, "b0", header);
    figures.RowsEnd(false);
    EXPECT_EQ(figures.Records().size(), 3u);
  }
}

}  // namespace
}  // namespace calibrella::report
