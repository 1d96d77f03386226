/*
 * Reduces a master grid to the numbers and the small picture that a report shows. The order
 * matters: a sorted-out sample gives median and sigma first, because the histogram range, the
 * thresholds and the grey stretch all derive from them. One pass over the columns then fills the
 * counters, the bins and the block sums together. The thumbnail comes last, from those sums.
 */
#include "report/MasterStats.h"

#include <algorithm>
#include <cmath>

#include "report/FrameStats.h"

namespace calibrella::report {

MasterSummary SummarizeMaster(const MasterGrid& grid, double hot_sigma) {
  MasterSummary s;
  s.width = grid.Width();
  s.height = grid.Height();
  s.histogram.assign(kHistogramBins, 0);
  // An empty grid leaves here with a zeroed histogram of full length; the code below reads all[0]
  // and needs at least one pixel.
  if (grid.Empty()) return s;
  const size_t width = size_t(s.width);
  const size_t height = size_t(s.height);
  const size_t count = width * height;

  // The sample: every stride-th pixel in memory order.
  const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
  // The stride is rounded up so the sample stays within kMasterSample: 600000 pixels give stride 3
  // and 200000 values.
  std::vector<double> sample;
  sample.reserve(count / stride + 1);
  const double* all = grid.Column(0);
  for (size_t i = 0; i < count; i += stride) sample.push_back(all[i]);
  const RobustCenter center = RobustOfValues(sample);
  s.median = center.median;
  s.sigma = kMadToSigma * center.mad;

  // A flat master has no spread: its ranges still need a width.
  const double spread = s.sigma > 0 ? s.sigma : std::max(1e-3, std::fabs(s.median) * 1e-3);
  // A spread above zero keeps both ranges from being zero wide, as they are divided by later.
  // Median 100 and sigma 2 give a histogram from 90 to 130 and a stretch from 94 to 120.
  s.hist_low = s.median - 5 * spread;
  s.hist_high = s.median + 15 * spread;
  s.stretch_low = s.median - 3 * spread;
  s.stretch_high = s.median + 10 * spread;
  const double limit5 = s.median + 5 * s.sigma;
  const double limit10 = s.median + 10 * s.sigma;
  s.hot_sigma = hot_sigma;
  s.hot_threshold = s.median + hot_sigma * s.sigma;
  const bool want_hot = hot_sigma > 0;

  // Thumbnail blocks: square, as small as lets the longer side fit kThumbnailMax.
  const size_t block = std::max<size_t>(
      1, (std::max(width, height) + size_t(kThumbnailMax) - 1) / size_t(kThumbnailMax));
  // Rounded up, so a partial block at the edge gets its own thumbnail pixel: 1000 x 600 has blocks
  // of 3 and gives 334 x 200.
  s.thumb_width = int((width + block - 1) / block);
  s.thumb_height = int((height + block - 1) / block);
  std::vector<double> sums(size_t(s.thumb_width) * size_t(s.thumb_height), 0.0);
  std::vector<uint32_t> counts(sums.size(), 0);

  const double bin_scale = kHistogramBins / (s.hist_high - s.hist_low);
  double lo = all[0];
  double hi = all[0];
  for (size_t x = 0; x < width; ++x) {
    const double* column = grid.Column(int32_t(x));
    const size_t tx = x / block;
    double* thumb_column = sums.data() + tx * size_t(s.thumb_height);
    uint32_t* count_column = counts.data() + tx * size_t(s.thumb_height);
    for (size_t y = 0; y < height; ++y) {
      const double v = column[y];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      s.negatives += v < 0;
      s.above5 += v > limit5;
      s.above10 += v > limit10;
      const double b = (v - s.hist_low) * bin_scale;
      // Tested before the cast, which would truncate -0.5 to bin 0.
      if (b < 0) {
        ++s.below_range;
      } else if (b >= kHistogramBins) {
        ++s.above_range;
      } else {
        ++s.histogram[size_t(b)];
      }
      thumb_column[y / block] += v;
      ++count_column[y / block];
    }
    if (want_hot) {
      for (size_t y = 0; y < height; ++y) {
        if (column[y] > s.hot_threshold) s.hot.push_back({int32_t(x), int32_t(y)});
      }
    }
  }
  s.min = lo;
  s.max = hi;
  // The pass found them column by column.
  std::sort(s.hot.begin(), s.hot.end(),
            [](const PixelXY& a, const PixelXY& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

  s.thumbnail.resize(sums.size());
  const double range = s.stretch_high - s.stretch_low;
  for (int ty = 0; ty < s.thumb_height; ++ty) {
    // Sums are stored by column, the thumbnail by row and flipped: with 200 rows, ty 0 reads
    // source row 199.
    const int source_row = s.thumb_height - 1 - ty;
    for (int tx = 0; tx < s.thumb_width; ++tx) {
      const size_t i = size_t(tx) * size_t(s.thumb_height) + size_t(source_row);
      // Edge blocks hold fewer pixels, hence a count for each block.
      const double mean = sums[i] / counts[i];
      const double level = std::clamp((mean - s.stretch_low) / range, 0.0, 1.0);
      s.thumbnail[size_t(ty) * size_t(s.thumb_width) + size_t(tx)] =
          static_cast<uint8_t>(std::lround(level * 255.0));
    }
  }
  return s;
}

}  // namespace calibrella::report
