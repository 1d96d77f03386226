#include "analysis/MasterStats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "analysis/FrameStats.h"
#include "platform/Buffer.h"
#include "platform/Memory.h"
#include "platform/Simd.h"

namespace calibrella::report {
namespace {

// Two doubles and two 64-bit counts: the compiler's portable vectors, one register each
// on every target (SSE2 on x86-64, NEON on arm64; wider ones would be split through
// memory where AVX is not assumed).
typedef double Doubles __attribute__((vector_size(16)));
typedef int64_t Counts __attribute__((vector_size(16)));
constexpr size_t kLanes = 2;

inline Doubles Splat(double v) { return Doubles{v, v}; }

}  // namespace

MasterSummary SummarizeMaster(const MasterGrid& grid, double hot_sigma) {
  return SummarizeMaster(grid, HotRule{.sigma = hot_sigma});
}

std::vector<uint64_t> CountAbove(const MasterGrid& grid, const std::vector<double>& levels) {
  std::vector<uint64_t> counts(levels.size(), 0);
  if (grid.Empty() || levels.empty()) return counts;
  // One pass: each pixel falls into the band of how many levels it exceeds (the levels in
  // ascending order), and a level's count is that of the bands above it.
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> bands(sorted.size() + 1, 0);
  std::vector<double> column(size_t(grid.Height()));
  for (int32_t x = 0; x < grid.Width(); ++x) {
    grid.Values(x, 0, column.size(), column.data());
    for (const double v : column) {
      size_t band = 0;
      for (const double level : sorted) band += v > level;
      ++bands[band];
    }
  }
  for (size_t k = 0; k < levels.size(); ++k) {
    const size_t rank =
        size_t(std::lower_bound(sorted.begin(), sorted.end(), levels[k]) - sorted.begin());
    for (size_t b = rank + 1; b < bands.size(); ++b) counts[k] += bands[b];
  }
  return counts;
}

void AddProfiles(const MasterGrid& grid, MasterSummary& summary) {
  const size_t width = size_t(std::max(grid.Width(), 0));
  const size_t height = size_t(std::max(grid.Height(), 0));
  summary.column_means.assign(width, 0.0);
  summary.row_means.assign(height, 0.0);
  if (width == 0 || height == 0) return;
  std::vector<double> values(height);
  const double* column = values.data();
  for (size_t x = 0; x < width; ++x) {
    grid.Values(int32_t(x), 0, height, values.data());
    double sum = 0;
    for (size_t y = 0; y < height; ++y) {
      sum += column[y];
      summary.row_means[y] += column[y];
    }
    summary.column_means[x] = sum / double(height);
  }
  for (double& row : summary.row_means) row /= double(width);
}

double TrimmedMeanStep(size_t frames) { return frames >= 5 ? 1.0 / double(frames - 4) : 0.0; }

double ThermalStep(size_t bias_frames, size_t dark_frames) {
  constexpr uint64_t kFinest = 1000000;
  if (bias_frames < 5 || dark_frames < 5) return 0;
  const uint64_t a = bias_frames - 4, b = dark_frames - 4;
  const uint64_t lcm = a / std::gcd(a, b) * b;
  return lcm <= kFinest ? 1.0 / double(lcm) : 0.0;
}

namespace {

// The median and the robust sigma, from the regular sample (every stride-th pixel in memory
// order).
void MeasureCenter(const MasterGrid& grid, MasterSummary& s) {
  const size_t height = size_t(s.height);
  const size_t count = size_t(s.width) * height;
  const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
  // Held in a large buffer (huge pages): on these machines the first touch of 8 MB of
  // fresh small pages costs more than the statistics.
  LargeBuffer<double> sample;
  sample.Resize((count + stride - 1) / stride);
  for (size_t i = 0, k = 0; i < count; i += stride, ++k)
    sample[k] = grid.At(int32_t(i / height), int32_t(i % height));
  const RobustCenter center = RobustOfValues(sample.data(), sample.size());
  s.median = center.median;
  s.sigma = kMadToSigma * center.mad;
}

// The histogram's range and bins around the median, aligned to the values' step when it is
// known; returns the number of bins.
size_t PlaceHistogram(double spread, double value_step, MasterSummary& s) {
  s.hist_low = s.median - 5 * spread;
  s.hist_high = s.median + 15 * spread;
  size_t bins = kHistogramBins;
  if (value_step > 0 && std::isfinite(s.hist_low) && std::isfinite(s.hist_high)) {
    const double steps_per_bin =
        std::max(1.0, std::ceil((s.hist_high - s.hist_low) / (kHistogramBins * value_step)));
    const double width = steps_per_bin * value_step;
    const double low = (std::floor(s.hist_low / value_step) - 0.5) * value_step;
    bins = std::clamp<size_t>(size_t(std::ceil((s.hist_high - low) / width)), 1, kHistogramBins);
    s.hist_low = low;
    s.hist_high = low + double(bins) * width;
    s.value_step = value_step;
  }
  s.histogram.assign(bins, 0);
  return bins;
}

// The hot list's threshold by the rule; false when no list is asked for.
bool PlaceHotThreshold(const HotRule& rule, MasterSummary& s) {
  const double hot_sigma = rule.sigma > 0 ? rule.sigma : 0;
  s.hot_sigma = hot_sigma;
  s.hot_threshold = s.median + hot_sigma * s.sigma;
  if (rule.sigma <= 0 && rule.rate > 0) {
    s.hot_rate = rule.rate;
    // Without an exposure no dark current is known: no pixel is listed.
    s.hot_threshold = rule.exposure > 0 ? rule.rate * rule.exposure : HUGE_VAL;
  }
  return rule.Any();
}

// The thumbnail's blocks, square, as small as lets the longer side fit kThumbnailMax, with
// the sums and counts of their pixels.
struct ThumbnailBlocks {
  size_t block = 1;
  std::vector<double> sums;
  std::vector<uint32_t> counts;
};

ThumbnailBlocks PlaceThumbnail(MasterSummary& s) {
  const size_t width = size_t(s.width);
  const size_t height = size_t(s.height);
  ThumbnailBlocks t;
  t.block = std::max<size_t>(
      1, (std::max(width, height) + size_t(kThumbnailMax) - 1) / size_t(kThumbnailMax));
  s.thumb_width = int((width + t.block - 1) / t.block);
  s.thumb_height = int((height + t.block - 1) / t.block);
  t.sums.assign(size_t(s.thumb_width) * size_t(s.thumb_height), 0.0);
  t.counts.assign(t.sums.size(), 0);
  s.thumb_block = int(t.block);
  return t;
}

// The hot pixels of column x, which holds column_hot of them.
void AddColumnHot(const double* column, size_t height, size_t x, uint64_t column_hot,
                  MasterSummary& s) {
  // The list grows by doubling; what it will hold is counted against the memory the
  // system can give before it grows (a low threshold can list most of the sensor).
  if (s.hot.size() + column_hot > s.hot.capacity()) {
    const size_t grown = std::max(2 * s.hot.capacity(), s.hot.size() + size_t(column_hot));
    MemoryNeed need;
    need.Add(grown * sizeof(PixelXY));
    need.Add(s.hot.capacity() * sizeof(PixelXY), s.hot.capacity() * sizeof(PixelXY));
    CheckMemory(need);
    s.hot.reserve(grown);
  }
  for (size_t h = 0; h < height; ++h) {
    if (column[h] > s.hot_threshold) s.hot.push_back({int32_t(x), int32_t(h)});
  }
}

// One pass over every pixel: the extremes, the pixels below 0 and above the limits, the
// histogram, the thumbnail blocks' sums and the hot pixels, in FITS order.
// levels: the pixels above each go into s.rate_counts.
CALIBRELLA_CLONES_AVX2 void CountPixels(const MasterGrid& grid, size_t bins, bool want_hot,
                                        ThumbnailBlocks& thumb, const std::vector<double>& levels,
                                        MasterSummary& s) {
  const size_t width = size_t(s.width);
  const size_t height = size_t(s.height);
  const size_t block = thumb.block;
  std::vector<double>& sums = thumb.sums;
  std::vector<uint32_t>& counts = thumb.counts;
  const double limit5 = s.median + 5 * s.sigma;
  const double limit10 = s.median + 10 * s.sigma;
  const double bin_scale = double(bins) / (s.hist_high - s.hist_low);
  const double hist_low = s.hist_low;
  // Histogram slots: 0 below the range, 1..kHistogramBins the bins, then above it; four
  // interleaved copies, so that runs of pixels in one bin do not wait on each other.
  constexpr size_t kSlots = kHistogramBins + 2;
  std::vector<uint64_t> slots(4 * kSlots, 0);
  std::vector<uint32_t> slot_of(height);
  std::vector<double> values(height);
  const double* column = values.data();
  const double first = grid.At(0, 0);
  Doubles vlo = Splat(first);
  Doubles vhi = vlo;
  Counts negatives = {0, 0}, above5 = negatives, above10 = negatives;
  const Doubles zero = Splat(0.0), l5 = Splat(limit5), l10 = Splat(limit10);
  const Doubles low = Splat(hist_low), scale = Splat(bin_scale);
  const Doubles floor_min = Splat(-1.0), floor_max = Splat(double(bins));
  const Doubles one = Splat(1.0);
  const Doubles hot = Splat(want_hot ? s.hot_threshold : HUGE_VAL);
  double lo = first;
  double hi = first;
  uint64_t rest_negatives = 0, rest5 = 0, rest10 = 0;
  // The pixels above each level; most exceed none and are passed over at one comparison.
  std::vector<uint64_t> over(levels.size(), 0);
  const double lowest = levels.empty() ? HUGE_VAL : *std::min_element(levels.begin(), levels.end());
  for (size_t x = 0; x < width; ++x) {
    grid.Values(int32_t(x), 0, height, values.data());
    const size_t tx = x / block;
    double* thumb_column = sums.data() + tx * size_t(s.thumb_height);
    uint32_t* count_column = counts.data() + tx * size_t(s.thumb_height);
    Counts hot_lanes = {0, 0};
    uint64_t column_hot = 0;
    // Counts, extremes and the histogram slot of every pixel, two pixels at a time, one
    // thumbnail block of rows after another (no division per pixel).
    for (size_t y0 = 0, ty = 0; y0 < height; y0 += block, ++ty) {
      const size_t y1 = std::min(height, y0 + block);
      Doubles vsum = zero;
      size_t y = y0;
      for (; y + kLanes <= y1; y += kLanes) {
        Doubles v;
        std::memcpy(&v, column + y, sizeof v);
        vlo = v < vlo ? v : vlo;
        vhi = v > vhi ? v : vhi;
        negatives -= (v < zero);
        above5 -= (v > l5);
        above10 -= (v > l10);
        hot_lanes -= (v > hot);
        vsum += v;
        Doubles t = (v - low) * scale;
        t = t < floor_min ? floor_min : t;
        t = t > floor_max ? floor_max : t;
        const Counts slot = __builtin_convertvector(t + one, Counts);  // t + 1 >= 0: floor
        for (size_t k = 0; k < kLanes; ++k) slot_of[y + k] = uint32_t(slot[k]);
      }
      double block_sum = vsum[0] + vsum[1];
      for (; y < y1; ++y) {
        const double v = column[y];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        rest_negatives += v < 0;
        rest5 += v > limit5;
        rest10 += v > limit10;
        column_hot += v > s.hot_threshold;
        block_sum += v;
        const double t = std::clamp((v - hist_low) * bin_scale, -1.0, double(bins));
        slot_of[y] = uint32_t(t + 1.0);
      }
      thumb_column[ty] += block_sum;
      count_column[ty] += uint32_t(y1 - y0);
    }
    column_hot += uint64_t(hot_lanes[0] + hot_lanes[1]);
    size_t y = 0;
    for (; y + 4 <= height; y += 4) {
      ++slots[slot_of[y]];
      ++slots[kSlots + slot_of[y + 1]];
      ++slots[2 * kSlots + slot_of[y + 2]];
      ++slots[3 * kSlots + slot_of[y + 3]];
    }
    for (; y < height; ++y) ++slots[slot_of[y]];
    if (!levels.empty()) {
      for (size_t h = 0; h < height; ++h) {
        const double v = column[h];
        if (!(v > lowest)) continue;
        for (size_t k = 0; k < levels.size(); ++k) over[k] += v > levels[k];
      }
    }
    // The hot pixels of the column, looked for only in a column that has one.
    if (want_hot && column_hot != 0) AddColumnHot(column, height, x, column_hot, s);
  }
  for (size_t k = 0; k < kLanes; ++k) {
    lo = std::min(lo, vlo[k]);
    hi = std::max(hi, vhi[k]);
  }
  if (!levels.empty()) s.rate_counts = std::move(over);
  s.negatives = rest_negatives + uint64_t(negatives[0] + negatives[1]);
  s.above5 = rest5 + uint64_t(above5[0] + above5[1]);
  s.above10 = rest10 + uint64_t(above10[0] + above10[1]);
  for (size_t k = 1; k < 4; ++k)
    for (size_t i = 0; i < kSlots; ++i) slots[i] += slots[k * kSlots + i];
  s.below_range = slots[0];
  s.above_range = slots[bins + 1];
  std::copy(slots.begin() + 1, slots.begin() + 1 + bins, s.histogram.begin());
  s.min = lo;
  s.max = hi;
  std::sort(s.hot.begin(), s.hot.end(),
            [](const PixelXY& a, const PixelXY& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
}

// The thumbnail from its block means.
void MakeThumbnail(ThumbnailBlocks& thumb, double spread, MasterSummary& s) {
  std::vector<double>& sums = thumb.sums;
  const std::vector<uint32_t>& counts = thumb.counts;
  // The thumbnail is stretched on its own block means: averaging a block takes most of the
  // pixel noise away, and a stretch from the pixels' sigma would show a flat grey instead of
  // the frame's structure (gradients, glow, hot columns).
  for (size_t i = 0; i < sums.size(); ++i) sums[i] /= counts[i];
  std::vector<double> means(sums);
  std::sort(means.begin(), means.end());
  auto percentile = [&](double p) {
    return means[std::min(means.size() - 1, size_t(p * double(means.size() - 1) + 0.5))];
  };
  const double block_median = percentile(0.5);
  std::vector<double> spread_of(means);
  const RobustCenter blocks = RobustOfValues(spread_of);
  const double block_spread = blocks.mad > 0 ? kMadToSigma * blocks.mad : spread;
  s.stretch_low = std::min(percentile(0.001), block_median - 3 * block_spread);
  s.stretch_high = percentile(0.999);
  if (!(s.stretch_high > block_median)) s.stretch_high = block_median + 10 * block_spread;
  const double range = s.stretch_high - s.stretch_low;
  // The median block a quarter of the way to white: asinh(a m) / asinh(a) grows from m
  // (a -> 0, a straight line) towards 1 as a grows.
  constexpr double kMedianGrey = 0.25;
  const double m = (block_median - s.stretch_low) / range;
  auto curve = [](double a, double t) { return std::asinh(a * t) / std::asinh(a); };
  if (m > 0 && m < kMedianGrey) {
    double lo = std::log(1e-3), hi = std::log(1e9);
    for (int step = 0; step < 60; ++step) {
      const double mid = (lo + hi) / 2;
      (curve(std::exp(mid), m) < kMedianGrey ? lo : hi) = mid;
    }
    s.stretch_asinh = std::exp(hi);
  }
  s.thumbnail.resize(sums.size());
  for (int ty = 0; ty < s.thumb_height; ++ty) {
    const int source_row = s.thumb_height - 1 - ty;
    for (int tx = 0; tx < s.thumb_width; ++tx) {
      const size_t i = size_t(tx) * size_t(s.thumb_height) + size_t(source_row);
      const double t = std::clamp((sums[i] - s.stretch_low) / range, 0.0, 1.0);
      const double level = s.stretch_asinh > 0 ? curve(s.stretch_asinh, t) : t;
      s.thumbnail[size_t(ty) * size_t(s.thumb_width) + size_t(tx)] =
          static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
    }
  }
}

}  // namespace

MasterSummary SummarizeMaster(const MasterGrid& grid, const HotRule& rule, double value_step,
                              const std::vector<double>* count_levels) {
  MasterSummary s;
  s.width = grid.Width();
  s.height = grid.Height();
  s.histogram.assign(kHistogramBins, 0);
  if (grid.Empty()) {
    if (count_levels != nullptr) s.rate_counts = CountAbove(grid, *count_levels);
    return s;
  }
  MeasureCenter(grid, s);
  // A flat master has no spread: its ranges still need a width.
  const double spread = s.sigma > 0 ? s.sigma : std::max(1e-3, std::fabs(s.median) * 1e-3);
  const size_t bins = PlaceHistogram(spread, value_step, s);
  const bool want_hot = PlaceHotThreshold(rule, s);
  ThumbnailBlocks thumb = PlaceThumbnail(s);
  CountPixels(grid, bins, want_hot, thumb,
              count_levels != nullptr ? *count_levels : std::vector<double>{}, s);
  MakeThumbnail(thumb, spread, s);
  return s;
}

MasterSummaries SummarizeMasters(const CalibrationState& state, double hot_sigma, bool bias) {
  return SummarizeMasters(state, HotRule{.sigma = hot_sigma, .exposure = state.DarkExposure}, bias);
}

MasterSummaries SummarizeMasters(const CalibrationState& state, const HotRule& hot, bool bias,
                                 double thermal_step) {
  MasterSummaries m;
  const int32_t width = state.LastX + 1;
  const int32_t height = state.LastY + 1;
  auto current = [&](const MasterGrid& g) {
    return !g.Empty() && g.Width() == width && g.Height() == height;
  };
  if (bias && current(state.BiasMaster)) m.bias = SummarizeMaster(state.BiasMaster, 0);
  if (current(state.ThermalMaster)) {
    const double exposure = state.DarkExposure;
    const bool rates = exposure > 0 && std::isfinite(exposure);
    std::vector<double> levels;
    if (rates)
      for (double rate : kHotRates) levels.push_back(rate * exposure);
    m.thermal = SummarizeMaster(state.ThermalMaster, hot, thermal_step, rates ? &levels : nullptr);
    if (rates) m.thermal->count_rates.assign(std::begin(kHotRates), std::end(kHotRates));
  }
  return m;
}

}  // namespace calibrella::report
