// What the frames of a stack tell about the noise of one frame, for judging a real frame
// against a frame made from the masters (the real darks' check, the camera model's
// leave-out check).
//
// - Frames given twice (the same file under two names, or a copy with the same pixels)
//   are found first (FindDuplicates) and left out of every noise figure: the difference of
//   a frame and its copy is zero, and a set of five copies of one bias has the noise of one
//   frame, not of a trimmed mean of five.
// - One frame's noise comes from differences of distinct frames of the stack (up to
//   kNoisePairs pairs of each kind), over the ordinary pixels only (the thermal master's
//   bulk: hot pixels carry shot noise of their own), as a clipped standard deviation of
//   the whole-number differences: exact for noiseless frames, where a median absolute
//   deviation interpolated inside whole numbers gives a floor that is not in the data.
// - The gain (photon transfer) is the thermal signal of those pixels over the shot noise's
//   variance (the darks' variance less the bias frames'); it is given only when its
//   standard error is within kGainError, so that the figure shown is within about twice
//   that of the truth, or none.
// - The stack's temperature is the mean of its darks' (as the masters' CCD-TEMP), the list
//   as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "calib/Calibration.h"

namespace calibrella::report {

inline constexpr size_t kNoisePairs = 3;
inline constexpr double kGainError = 0.025;  // the photon-transfer gain's largest standard error

// A frame of a list that repeats an earlier one.
struct Duplicate {
  size_t index = 0;        // its place in the list
  size_t same_as = 0;      // the earlier frame's place
  bool same_file = false;  // the same file under another (or the same) name; else the same pixels
};

// A digest of a frame's pixels that does not depend on the order its rows are seen in: the
// wrapping sum over its rows y of RowDigest(the row's values, y). Equal pixels give equal
// digests; equal digests are confirmed pixel by pixel.
uint64_t RowDigest(const uint16_t* row, size_t width, size_t y);
// The digest of a frame read whole.
uint64_t PixelDigestOf(const TPlaca& frame);
// The digests of frames already decoded (by the stacking), by file name.
using PixelDigests = std::unordered_map<std::string, uint64_t>;

// The frames of `paths` that repeat an earlier one of the list: the same file (by its
// identity on disk), or a frame whose header cards, size and pixels are those of an earlier
// one (only frames with equal headers are read whole, so a list of distinct frames costs
// their headers alone; a frame whose digest is in `known` is not read for it). Frames that
// cannot be read are no one's duplicate.
std::vector<Duplicate> FindDuplicates(const std::vector<std::string>& paths,
                                      const PixelDigests* known = nullptr);

// "bias_3.fit es el mismo fichero que bias_1.fit", "dark_2.fit tiene los mismos píxeles que
// dark_1.fit".
std::string DuplicateText(const Duplicate& d, const std::vector<std::string>& paths);

struct StackNoise {
  size_t bias_frames = 0, dark_frames = 0;      // as given
  size_t bias_distinct = 0, dark_distinct = 0;  // different frames among them
  std::vector<Duplicate> bias_duplicates, dark_duplicates;
  std::optional<double> dark_temperature;  // the mean of the darks' (TEMPERAT or CCD-TEMP)
  // One frame's noise (ADU): read noise, and a dark's noise at the darks' exposure; the
  // pairs of distinct frames measured.
  std::optional<double> bias_noise, dark_noise;
  size_t bias_pairs = 0, dark_pairs = 0;
  // The ordinary pixels: thermal master values within ordinary_window of ordinary_center
  // (its median); their mean thermal signal (ADU over the darks' exposure).
  double ordinary_center = 0;
  double ordinary_window = 0;
  double signal = 0;
  // e-/ADU by photon transfer, within kGainError (relative standard error gain_error), or
  // none; the headers' (EGAIN, or GAIN as GainFromFrames takes it).
  std::optional<double> gain;
  std::optional<double> gain_error;
  std::optional<double> header_gain;
  std::string header_gain_keyword;
  // The gain a pixel's own shot noise is taken at, and where it comes from: "transferencia
  // de fotones", the header keyword, or empty (1 e-/ADU, none known).
  double used_gain = 1;
  std::string used_gain_source;
  // The read noise comes from the darks and the headers' gain (fewer than two distinct bias
  // frames): darks' variance less their signal's shot noise.
  bool bias_noise_from_gain = false;
  // The variance of the masters' trimmed means in units of one frame's variance.
  double bias_mean_var = 1, dark_mean_var = 1;

  bool Known() const { return bias_noise.has_value() && dark_noise.has_value(); }
  // Variances (ADU^2) at the scale r = t / the darks' exposure: of one real frame's ordinary
  // pixel, of the synthetic dark made from the masters, and of a pixel's own shot noise
  // beyond the ordinary pixel's (excess: its dark signal at t above the ordinary one's), in
  // the real frame and in the scaled thermal master together.
  double FrameVariance(double r) const;
  double SyntheticVariance(double r) const;
  double ExcessVariance(double r, double excess) const;
  // Of real - synthetic at one pixel: the three together.
  double PixelVariance(double r, double excess) const {
    return FrameVariance(r) + SyntheticVariance(r) + ExcessVariance(r, excess);
  }
};

// The noise of the stack the state's masters were made from (stack: the lists as given).
// Reads every frame's header, and the frames of up to kNoisePairs distinct pairs of each
// kind whole; known: the digests of frames already decoded (FindDuplicates).
StackNoise MeasureStackNoise(const CalibrationState& state, const CalibrationInputs& stack,
                             const PixelDigests* known = nullptr);

// The standard deviation of counted whole numbers (counts[i]: values offset + i) within five
// of their own standard deviations of the median, found from the median absolute deviation
// and once more from the first result; 0 for values all alike, or none.
double ClippedSigma(const uint64_t* counts, size_t bins);

// The variance of the mean of n values after the two lowest and the two highest are
// dropped, in units of one value's variance, for normally distributed values (n >= 5).
double TrimmedMeanVariance(size_t n);

}  // namespace calibrella::report
