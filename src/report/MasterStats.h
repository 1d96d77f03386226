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

#include "calib/Calibration.h"
#include "report/FitsOut.h"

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
  // The histogram over [hist_low, hist_high) in kHistogramBins equal bins, and the
  // pixels below and above that range.
  double hist_low = 0;
  double hist_high = 0;
  std::vector<uint64_t> histogram;
  uint64_t below_range = 0;
  uint64_t above_range = 0;
  // Greyscale thumbnail, rows top to bottom with the last FITS row first (as image
  // viewers show FITS files), each pixel the mean of a block of the master mapped
  // linearly from [stretch_low, stretch_high] to 0..255: the block means' median -3 to
  // +10 of their robust sigmas.
  int thumb_width = 0;
  int thumb_height = 0;
  double stretch_low = 0;
  double stretch_high = 0;
  std::vector<uint8_t> thumbnail;
  // Pixels above median + hot_sigma x sigma, when asked for (hot_sigma > 0), in FITS
  // order (rows, then columns).
  double hot_sigma = 0;
  double hot_threshold = 0;
  std::vector<PixelXY> hot;
};

// hot_sigma <= 0: no list of hot pixels.
MasterSummary SummarizeMaster(const MasterGrid& grid, double hot_sigma);

// Both masters of a run, when they exist at the frame size of the state.
struct MasterSummaries {
  std::optional<MasterSummary> bias;
  std::optional<MasterSummary> thermal;
};
// bias false: the thermal master's alone.
MasterSummaries SummarizeMasters(const CalibrationState& state, double hot_sigma, bool bias = true);

}  // namespace calibrella::report
