// Does the synthetic dark hold? Real darks of other exposures against the synthetic darks
// of their exposures, made in memory from the run's masters.
//
// A synthetic dark rests on one assumption: above the bias, the dark signal grows linearly
// with exposure, pixel by pixel. For each real dark of exposure t this unit makes the
// synthetic dark of t exactly as the dark series would write it (calib/DarkKernel.h), takes
// the difference real - synthetic and tells how far it is from what noise alone gives:
//
// - the noise of one frame is measured on the stack itself (report/StackNoise.h), from
//   differences of distinct bias frames and of distinct dark frames: read noise at t = 0,
//   read noise and the dark current's shot noise at the darks' exposure; in between the
//   variance grows linearly with t, as shot noise does. The gain follows from the same two
//   figures and the thermal signal (photon transfer); the synthetic dark's own noise from
//   the trimmed means of the stack;
// - offsets are judged by medians, spreads by the clipped standard deviation of the
//   difference over the ordinary pixels (the thermal master's bulk), so that hot pixels and
//   cosmic rays do not move them;
// - a smooth gradient of the difference across the frame (light, or a glow from one side)
//   by a plane fitted to the blocks' mean differences (below); it is taken away before the
//   rest is judged;
// - local structure (amplifier glow) by the departure of the mean difference in blocks of
//   the frame, hot pixels by their excess above the frame's dark level, and single pixels
//   by a difference beyond kNonScalingSigmas times the difference's sigma, widened by the
//   pixel's own shot noise.
//
// Nothing is written here: the result goes to the report, the JSON, the command line's
// table and the list of pixels that do not scale (outputs/Outputs.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/PixelXY.h"
#include "analysis/StackNoise.h"
#include "calib/Calibration.h"

namespace calibrella::report {

// A pixel differs from its synthetic value by more than this many sigmas: it does not
// scale (the second hot list).
inline constexpr double kNonScalingSigmas = 5;
// A real dark more than this many degrees from the stack's is not compared (the
// verification's own tolerance between the frames of a set), unless a temperature term
// (below) predicts it.
inline constexpr double kCheckTemperatureTolerance = 1.0;

// How the dark signal moves with the sensor's temperature, when it is known: the factor on
// the thermal master for a real dark `delta` degrees warmer than the stack (colder when
// negative), and what it rests on, one phrase ("se duplica cada 6.00 °C, dado con
// --doubling-temperature"). Given by the front end from the camera model's term
// (model/CameraModel.h), whose exponentials are the same bits on every system. With one,
// every real dark whose temperature differs from the stack's is predicted at its own
// temperature, however far; without one, a dark beyond kCheckTemperatureTolerance is skipped.
// A term whose factor differs between pixels (a camera model's bulk and hot pixels, or a
// pixel's own doubling temperature) gives them column by column as well, for a real dark at
// `temperature` against a stack at `stack`: factors[y] on the thermal master for the pixels
// of column x, and shifts[y], what the bias moves by between the two temperatures (ADU, 0
// where that is not known); `factor` is then the bulk's, for the figures of the frame as a
// whole.
// The camera model a term comes from, as the report shows it: what it was fitted on, its
// doubling temperatures, and its own check's figures (each real dark set left out).
struct CheckModelSummary {
  std::string file;
  double reference_temperature = 0;
  std::vector<double> bias_temperatures;
  struct Set {
    double exposure = 0;
    double temperature = 0;
    size_t count = 0;
  };
  std::vector<Set> dark_sets;
  bool given = false;  // the doubling temperature was given to the model, not fitted
  double bulk_td = 0, hot_td = 0;
  std::optional<double> bulk_uncertainty, hot_uncertainty;
  uint64_t bulk_pixels = 0, hot_pixels = 0, own_td_pixels = 0;
  struct LeftOut {
    double exposure = 0;
    double temperature = 0;
    double mean = 0;   // real - predicted, ADU
    double sigma = 0;  // the model's own share of the spread, ADU
  };
  std::vector<LeftOut> left_out;
};

struct TemperatureTerm {
  std::function<double(double delta)> factor;
  std::string basis;
  std::function<void(double stack, double temperature, int32_t x, size_t height, double* factors,
                     double* shifts)>
      column;
  std::optional<CheckModelSummary> model;  // when it is a camera model's
};

// One real dark compared.
struct DarkCheckRow {
  std::string file;
  double exposure = 0;                      // t, seconds
  std::optional<double> temperature;        // degrees C, as its header gives it
  std::optional<double> temperature_delta;  // real - stack
  double scale = 0;  // t / the darks' exposure, times temperature_factor when there is one
  // The thermal master's factor for the dark's temperature (a TemperatureTerm's): none when
  // the dark is predicted at the stack's temperature.
  std::optional<double> temperature_factor;
  // Dark level: the median of thermal x scale (predicted) and of real - master bias.
  double predicted_level = 0;
  double measured_level = 0;
  // real - synthetic: mean and median (ADU); the mean as a share of the mean predicted dark
  // signal (none when that is 0); the median of |real - synthetic|; the robust sigma.
  double mean_offset = 0;
  double median_offset = 0;
  std::optional<double> offset_share;
  double median_abs = 0;
  double sigma = 0;
  // What noise alone gives (none when the stack's noise could not be measured): one real
  // frame at t, the synthetic dark, and the difference of the two.
  std::optional<double> frame_noise;
  std::optional<double> master_noise;
  std::optional<double> predicted_sigma;
  // Hot pixels: more than hot_threshold above the frame's dark level (kNonScalingSigmas x
  // the real frame's noise), in the real frame and in the synthetic one, counted outside
  // the zone that stands out (below).
  double hot_threshold = 0;
  uint64_t hot_real = 0;
  uint64_t hot_synthetic = 0;
  uint64_t hot_both = 0;
  std::optional<double> recall;     // of the real frame's hot pixels, hot in the synthetic
  std::optional<double> precision;  // of the synthetic's hot pixels, hot in the real frame
  // The median of measured / predicted excess over the synthetic's hot pixels: 1 when they
  // scale with t.
  std::optional<double> hot_scale;
  // Pixels beyond kNonScalingSigmas; of them, the synthetic's hot ones; hot ones below their
  // prediction (and the median of their real values).
  uint64_t non_scaling = 0;
  uint64_t non_scaling_hot = 0;
  uint64_t hot_below = 0;
  std::optional<double> hot_below_value;
  bool hot_saturate = false;  // those sit at one level: they saturate
  // Blocks of the frame whose median difference stands out from the frame's, and the box
  // that holds them (x from 0, y from 0 at the top row as shown), with their mean excess.
  uint32_t blocks = 0;
  uint32_t blocks_off = 0;
  int32_t zone_x0 = 0, zone_x1 = 0, zone_y0 = 0, zone_y1 = 0;
  double zone_excess = 0;
  // A smooth gradient across the frame: a plane fitted to the blocks' mean differences that
  // holds them closely (a light leak, a glow from one side), taken away before the pixels
  // and the blocks are judged. Its slopes (ADU per pixel along x and down the frame as
  // shown), its least and greatest value over the frame, and where it rises.
  bool gradient = false;
  double gradient_x = 0, gradient_y = 0;
  double gradient_low = 0, gradient_high = 0;
  std::string gradient_towards;    // "hacia la derecha", "hacia arriba a la izquierda", ...
  uint64_t synthetic_clamped = 0;  // synthetic pixels held at 0 or 65535
  bool within_noise = false;
  std::string verdict;  // one sentence
};

struct DarkCheck {
  int32_t width = 0;
  int32_t height = 0;
  double stack_exposure = 0;  // the darks' exposure (s)
  // The mean of the stacked darks' temperatures, the masters' CCD-TEMP.
  std::optional<double> stack_temperature;
  size_t bias_frames = 0;
  size_t dark_frames = 0;
  // One frame's noise from pairs of distinct frames of the stack (ADU); the gain that follows
  // (photon transfer, e-/ADU), when it is known within kGainError; the headers' gain; the
  // gain a pixel's own shot noise is taken at, and its source (report/StackNoise.h).
  std::optional<double> bias_noise;
  std::optional<double> dark_noise;
  std::optional<double> gain;
  std::optional<double> gain_error;
  std::optional<double> header_gain;
  std::string header_gain_keyword;
  double used_gain = 1;
  std::string used_gain_source;
  bool bias_noise_from_gain = false;
  // Frames of the stack given twice, one sentence each (DuplicateText): left out of the
  // noise figures.
  std::vector<std::string> duplicates;
  double thermal_median = 0;  // ADU over the darks' exposure
  double thermal_rate = 0;    // ADU/s
  std::vector<DarkCheckRow> rows;
  // What the darks at another temperature are predicted with (TemperatureTerm::basis), when
  // a term was given.
  std::optional<std::string> temperature_basis;
  std::optional<CheckModelSummary> model;  // the camera model it rests on, when one
  // Real darks not compared: "file: reason", in the order given.
  std::vector<std::string> skipped;
  // (real - master bias) = intercept + slope x t over the rows without a gradient; none with
  // fewer than two exposures.
  std::optional<double> fit_slope;
  std::optional<double> fit_intercept;
  // Pixels that do not scale in at least one real dark, in FITS order (rows, then columns).
  std::vector<PixelXY> non_scaling;
};

// Called before each real dark is read: its place in the list (from 0), the count, the name.
using DarkCheckProgress = std::function<void(size_t index, size_t count, const std::string&)>;
// What a front end shows then: "Comparando con el dark real 2/6: r150.fit".
std::string DarkCheckProgressText(size_t index, size_t count, const std::string& file);

// The entry point, for the command line and the windows alike. state: the masters, their
// size and the darks' exposure, as "Proceso" left them; stack: the lists the masters were
// stacked from (their noise and temperature as MeasureStackNoise takes them); real_darks: the files
// to compare, any exposure. A real dark that cannot be read, or whose size, exposure or temperature
// does not fit, or that is one of the stacked darks, is named in skipped. With a temperature term,
// the darks at another temperature are predicted through it instead. Raises a failure when the
// masters do not exist at the state's size. known: the digests of the stacked frames as the
// stacking decoded them (FindDuplicates), when the run kept them.
DarkCheck CheckRealDarks(const CalibrationState& state, const CalibrationInputs& stack,
                         const std::vector<std::string>& real_darks,
                         const DarkCheckProgress& progress = {},
                         const TemperatureTerm* temperature = nullptr,
                         const PixelDigests* known = nullptr);

// The noise the check expects and the gain it takes for each pixel's shot noise, with its
// source, in one sentence (no final stop).
std::string NoiseSentence(const DarkCheck& check);

// The short table of the command line: one line per real dark, then the verdicts, the
// fitted line and the skipped files. Every line ends with "\n".
std::string DarkCheckTable(const DarkCheck& check);

}  // namespace calibrella::report
