// Generated cameras with a known truth, for the camera model's tests, benchmarks and demos:
// bias and dark sets at several temperatures, whose dark current doubles every td_bulk
// degrees for the bulk of the pixels and every td_hot degrees for the hot ones, with an
// offset glow in one corner, pixels whose dark bends with exposure, and a bias that moves
// with temperature.
//
// A pixel of a dark of t seconds at T is (gain 1 e-/ADU)
//   bias + drift (T - T0) + pattern + glow + rate (T0) t 2^((T - T0) / Td) [x (1 + t / bend)]
// plus read noise and the dark signal's shot noise; a bias frame lacks the glow and the
// dark signal. The same settings and seed give the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calibrella::framegen {

struct CameraSettings {
  int32_t width = 64;
  int32_t height = 48;
  std::vector<double> temperatures = {-20, -10, 0};  // a bias set and dark sets at each
  std::vector<double> bias_temperatures;             // empty: the same temperatures
  std::vector<double> exposures = {10, 30, 60, 150, 300};
  int32_t bias_count = 10;  // frames per bias set
  int32_t dark_count = 5;   // frames per dark set (1: single darks)
  double t0 = -10;          // the temperature the rates are given at
  double bias_level = 1000;
  double bias_drift = 2;  // ADU per °C
  double pattern = 15;    // the bias's fixed pattern, ADU (peak)
  double read_noise = 8;
  double dark_current = 0.5;  // e-/s at t0, bulk
  double td_bulk = 5;
  double td_hot = 8;
  double hot_fraction = 0.01;  // 2 to 20 e-/s at t0
  double glow = 40;            // ADU at the corner (0, 0), falling off over a tenth of the frame
  double bending_fraction = 0.005;
  double bend = 200;                // s: a bending pixel (of the bulk) grows as t (1 + t / bend)
  double temperature_jitter = 0.2;  // each frame's temperature within +- this of its set's
  std::string instrument;           // INSTRUME when not empty
  int32_t seed = 1;
};

struct CameraTruth {
  std::vector<std::string> bias_files, dark_files;  // as written, bias first
  std::vector<uint32_t> hot;                        // pixel indices, x * height + y
  std::vector<uint32_t> bending;
  // The noise-free dark signal above the bias (glow included) of pixel index i.
  double Signal(const CameraSettings& s, uint32_t i, double t, double temperature) const;
  double Bias(const CameraSettings& s, uint32_t i, double temperature) const;
  std::vector<double> rate;   // e-/s at t0, per pixel
  std::vector<uint8_t> kind;  // 0 bulk, 1 hot, 2 bending
};

// Writes the sets into dir (made when missing): bias_<T>_<n>.fit, dark_<T>_<t>s_<n>.fit.
CameraTruth GenerateCamera(const CameraSettings& s, const std::string& dir);

// Writes one dark frame of t seconds at the temperature, n-th of its kind (its noise).
void WriteCameraFrame(const CameraSettings& s, const CameraTruth& truth, double t,
                      double temperature, int32_t n, const std::string& path);

}  // namespace calibrella::framegen
