// What a camera model holds pixel by pixel, and the small numeric helpers its parts share.
// Internal to model/: the fit fills it, the model file keeps it, the darks are made of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calib/HeaderFacts.h"
#include "model/CameraModel.h"

namespace calibrella::model {

// A left-out dark's figures, kept with the model for the expected error of the darks made.
struct CheckedSet {
  double exposure = 0;
  double temperature = 0;
  double mean = 0;   // real - predicted, ADU
  double sigma = 0;  // the model's own share of the robust sigma, ADU
};

struct CameraModel::Planes {
  int32_t width = 0;
  int32_t height = 0;
  // One plane per bias temperature (BiasTemperatures()), [x * height + y].
  std::vector<std::vector<double>> bias;
  // The dark signal over the reference exposure at the reference temperature.
  std::vector<double> thermal;
  // The median of every seventh value of thermal (SetThermalMedian), for the expected
  // error of a dark.
  double thermal_median = 0;
  // The signal at t = 0 above the bias; empty when none was fitted (all 0).
  std::vector<double> offset;
  // Each pixel's doubling temperature; 0 where it is not known.
  std::vector<float> td;
  std::vector<uint8_t> flags;
  // The header cards of the first frame of each real dark set (DarkSets()).
  std::vector<std::vector<Card>> templates;
  // One frame's noise: variance = read_variance + shot x level (ADU^2, level in ADU).
  double read_variance = 0;
  double shot = 1;
  bool noise_measured = false;
  std::vector<CheckedSet> checked;

  size_t Count() const { return size_t(width) * size_t(height); }
  // thermal_median from thermal as it is now.
  void SetThermalMedian();
};

// The variance of the mean of n values after the two lowest and the two highest are
// dropped, in units of one value's variance, for normally distributed values (n >= 5);
// 1 for a single frame.
double StackVariance(size_t n);

// Median and robust sigma (1.4826 x the median absolute deviation) of the values, which
// are reordered; both 0 for none.
double MedianOf(std::vector<double>& values);
double RobustSigmaOf(std::vector<double>& values, double median);

// Numbers as the model's texts and cards write them: fixed decimals, "." always.
std::string Fixed(double value, int decimals);
// A number to 0.01 without trailing zeros ("300", "-10.2"), for names and messages.
std::string Compact(double value);
// The shortest text that reads back as the same double, with a "." or an exponent.
std::string Shortest(double value);
// An exposure or temperature as a header value: two decimals when they say it exactly
// ("60.00"), else the shortest text.
std::string HeaderNumber(double value);
// The value rounded to 0.01 the way a typed text of two decimals reads.
double Hundredths(double value);

}  // namespace calibrella::model

namespace calibrella::model {

// Exponentials and logarithms from the four operations alone, so that a fit and the darks
// made from it have the same bits on every system (the libraries' exp and log differ in
// their last bits from one system to another).
double Exp(double x);
double Exp2(double x);
double Log(double x);  // x > 0
double Log2(double x);

// The expected value (ADU, before rounding) of every pixel of a request's dark,
// [x * height + y].
std::vector<double> PredictPlane(const CameraModel& model, const DarkRequest& request);

}  // namespace calibrella::model
