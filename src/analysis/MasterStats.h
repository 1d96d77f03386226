// Statistics and pictures of a master (a grid of doubles), for the report and the
// hot-pixel map.
//
// The median and the robust sigma come from a regular sample of at most kMasterSample
// pixels (every k-th pixel in memory order; all of them for smaller frames): 262144
// values put the median within a few thousandths of a sigma of the whole frame's, at a
// small part of the cost of ordering 26 million doubles. Everything else (extremes, negative
// pixels, pixels above the thresholds, the histogram and the thumbnail) is counted over
// every pixel in one more pass.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/PixelXY.h"
#include "calib/Calibration.h"

namespace calibrella::report {

inline constexpr size_t kMasterSample = size_t{1} << 18;
inline constexpr int kThumbnailMax = 480;  // longest side of a thumbnail, pixels
inline constexpr int kHistogramBins = 120;

struct MasterSummary {
  int32_t width = 0;
  int32_t height = 0;
  double median = 0;
  double sigma = 0;  // 1.4826 x MAD
  double min = 0;
  double max = 0;
  uint64_t negatives = 0;
  uint64_t above5 = 0;   // pixels above median + 5 sigma
  uint64_t above10 = 0;  // pixels above median + 10 sigma
  // The histogram over [hist_low, hist_high) in at most kHistogramBins equal bins, and the
  // pixels below and above that range. Given the step of the master's values (a trimmed
  // mean of n frames takes only multiples of 1 / (n - 4)), each bin spans a whole number of
  // steps and the values sit half a step inside its edges, so that no bin holds one value
  // more than its neighbours (a comb).
  double hist_low = 0;
  double hist_high = 0;
  double value_step = 0;  // 0: not known
  std::vector<uint64_t> histogram;
  uint64_t below_range = 0;
  uint64_t above_range = 0;
  // Greyscale thumbnail, rows top to bottom with the last FITS row first (as image
  // viewers show FITS files), each pixel the mean of a block of thumb_block x thumb_block
  // pixels of the master. The grey of a mean v is asinh(a t) / asinh(a) with t = (v -
  // stretch_low) / (stretch_high - stretch_low) held to [0, 1]: black at the block means'
  // 0.1th percentile (or their median - 3 robust sigmas, when lower), white at their 99.9th
  // percentile, and a (stretch_asinh; 0 for a straight line) such that the median block is
  // a quarter of the way to white. Noise and faint structure (gradients, glow, a warm
  // column) take the lower grey levels; no more than a thousandth of the blocks is white.
  int thumb_block = 1;
  double stretch_asinh = 0;
  int thumb_width = 0;
  int thumb_height = 0;
  double stretch_low = 0;
  double stretch_high = 0;
  std::vector<uint8_t> thumbnail;
  // Pixels above hot_threshold, when a hot-pixel list is asked for, in FITS order (rows,
  // then columns): the threshold is median + hot_sigma x sigma, or hot_rate x the darks'
  // exposure (a dark current above hot_rate ADU/s); the other figure is 0.
  double hot_sigma = 0;
  double hot_rate = 0;
  double hot_threshold = 0;
  std::vector<PixelXY> hot;
  // Of a thermal master with its exposure known: pixels whose dark current exceeds each of
  // kHotRates ADU/s, that is whose value exceeds the rate x the exposure.
  std::vector<double> count_rates;
  std::vector<uint64_t> rate_counts;
  // Of the master bias: the mean of each column (x from 0) and of each FITS row (y from 0,
  // the first row stored), where a bright column or a gradient along an edge shows.
  std::vector<double> column_means;
  std::vector<double> row_means;
};

// The means of the grid's columns and rows into the summary.
void AddProfiles(const MasterGrid& grid, MasterSummary& summary);

// The dark currents (ADU/s) at which the report counts hot pixels.
inline constexpr double kHotRates[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20};
// The hot-pixel list's default: a dark current above 1 ADU/s, a pixel that in a one-minute
// light stands 60 ADU above its neighbours.
inline constexpr double kDefaultHotRate = 1.0;

// Which thermal pixels the hot-pixel list takes; none when neither figure is above 0.
struct HotRule {
  double sigma = 0;     // above the median + sigma x the robust sigma
  double rate = 0;      // a dark current above rate ADU/s
  double exposure = 0;  // the darks' exposure (s), for rate; a rate needs it above 0
  bool Any() const { return sigma > 0 || rate > 0; }
};

// hot_sigma <= 0: no list of hot pixels. value_step: the step of the master's values, 0
// when not known.
MasterSummary SummarizeMaster(const MasterGrid& grid, double hot_sigma);
// count_levels: rate_counts takes the pixels above each of them, in the order given
// (CountAbove), from the same pass.
MasterSummary SummarizeMaster(const MasterGrid& grid, const HotRule& hot, double value_step = 0,
                              const std::vector<double>* count_levels = nullptr);

// The step of the values of a trimmed mean of n frames, 1 / (n - 4) ADU; of the thermal
// master, the difference of such means of dark and bias frames, the step both are
// multiples of. 0 when there is none worth aligning to (fewer than 5 frames, or a step
// below a millionth).
double TrimmedMeanStep(size_t frames);
double ThermalStep(size_t bias_frames, size_t dark_frames);
// Pixels of the grid above each level, in the order given.
std::vector<uint64_t> CountAbove(const MasterGrid& grid, const std::vector<double>& levels);

// Both masters of a run, when they exist at the frame size of the state.
struct MasterSummaries {
  std::optional<MasterSummary> bias;
  std::optional<MasterSummary> thermal;
};
// bias false: the thermal master's alone. The thermal summary counts kHotRates over the
// state's DarkExposure.
MasterSummaries SummarizeMasters(const CalibrationState& state, double hot_sigma, bool bias = true);
MasterSummaries SummarizeMasters(const CalibrationState& state, const HotRule& hot,
                                 bool bias = true, double thermal_step = 0);

}  // namespace calibrella::report
