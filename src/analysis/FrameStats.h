// Statistics of 16-bit frames from a histogram of all 65536 values.
//
// One pass over the pixels fills the histogram; everything else (minimum, maximum, pixels
// at 0 and at 65535, the exact median and the exact median absolute deviation) is read
// from its bins, so the cost per frame is one increment per pixel and memory stays the
// same whatever the frame size or the number of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calibrella::report {

// 1.4826 x MAD is the standard deviation of normally distributed values.
inline constexpr double kMadToSigma = 1.4826;

struct FrameStats {
  uint64_t pixels = 0;
  double median = 0;  // of an even count: the mean of the two middle values
  double sigma = 0;   // robust: 1.4826 x the median absolute deviation from the median
  // The same from the interpolated MAD (below): it does not step in halves, so frames
  // are compared on it.
  double smooth_sigma = 0;
  double mean = 0;
  double stddev = 0;  // the standard deviation of the pixels (of the population: over n)
  uint16_t min = 0;
  uint16_t max = 0;
  uint64_t zeros = 0;      // pixels at 0
  uint64_t saturated = 0;  // pixels at 65535
};

class Histogram16 {
 public:
  Histogram16();
  void Clear();
  void Add(const uint16_t* values, size_t n);
  // Counts per value, merged from the interleaved partial histograms.
  const std::vector<uint64_t>& Bins() const;
  FrameStats Stats() const;

 private:
  // Four partial histograms, so that runs of equal values (a flat bias) do not wait on
  // the previous increment of the same counter.
  std::vector<uint32_t> parts_;
  mutable std::vector<uint64_t> merged_;
  mutable bool dirty_ = true;
};

// The statistics of a frame from the counts of its 65536 values.
FrameStats StatsOfBins(const std::vector<uint64_t>& bins);

// Exact median and median absolute deviation of counted integer values: counts[i] is the
// number of values offset + i. Both are 0 when there are no values.
struct RobustCenter {
  double median = 0;
  double mad = 0;
};
RobustCenter RobustFromCounts(const uint64_t* counts, size_t bins, double offset);

// The median absolute deviation of counted integer values taken as continuous: each value
// stands for the unit interval around it and the half-way point is interpolated inside
// the interval that holds it. The exact MAD of integers moves in steps of a half; this one
// does not, which matters where the spread is a few units (read noise from frame
// differences). counts as for RobustFromCounts; 0 when there are no values.
double InterpolatedMad(const uint64_t* counts, size_t bins);

// Median and robust sigma of a list of doubles (reordered); NaN-free input. Both 0 for an
// empty list.
RobustCenter RobustOfValues(std::vector<double>& values);
RobustCenter RobustOfValues(double* values, size_t n);

}  // namespace calibrella::report
