/*
 * Builds a synthetic camera and writes its bias and dark frames as FITS files, keeping the
 * noise-free model behind them. GenerateCamera first draws each pixel's rate and kind into a
 * CameraTruth, then hands that truth to WriteCameraFrame for each frame. There Bias and Signal
 * give a pixel's mean, to which noise is added. Both also read the settings, so a truth must stay
 * with the settings that made it.
 */
#include "CameraGen.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "UTPlaca.h"
#include "model/ModelPlanes.h"
#include "platform/Files.h"

namespace calibrella::framegen {
namespace {

uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Zero must not get out: the xorshift in Rng would stay at zero for ever.
  return z == 0 ? 1 : z;
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(Mix(seed)) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // The top 53 bits fit a double exactly, so the result lies in [0, 1).
  double Uniform() { return double(Next() >> 11) * 0x1.0p-53; }
  // About N(0, 1): the sum of twelve uniforms less 6 (Irwin-Hall), from the four operations
  // alone, so that the frames have the same bits on every system.
  double Gaussian() {
    double sum = 0;
    for (int k = 0; k < 12; ++k) sum += Uniform();
    return sum - 6;
  }

 private:
  uint64_t state_;
};

std::string Text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // 10 comes out as "10" and becomes "10.0"; 1e+30 already reads as a real number.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string Name(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

double CameraTruth::Bias(const CameraSettings& s, uint32_t i, double temperature) const {
  // Pixels run down y first: with height 48, index 100 is x = 2, y = 4, whose pattern step (14 +
  // 12) % 11 = 4 gives -0.2 of the peak.
  const uint32_t x = i / uint32_t(s.height), y = i % uint32_t(s.height);
  // A fixed pattern of ridges, from integers: the same on every system.
  const double pattern = s.pattern * (double((x * 7 + y * 3) % 11) / 5.0 - 1.0);
  return s.bias_level + s.bias_drift * (temperature - s.t0) + pattern;
}

double CameraTruth::Signal(const CameraSettings& s, uint32_t i, double t,
                           double temperature) const {
  // Leaves bias frames without glow, which does not depend on t below.
  if (t <= 0) return 0;
  const uint32_t x = i / uint32_t(s.height), y = i % uint32_t(s.height);
  const double scale = 0.1 * double(s.width + s.height);
  const double glow = s.glow * model::Exp(-(double(x) + double(y)) / scale);
  const double td = kind[i] == 1 ? s.td_hot : s.td_bulk;
  // With t0 = -10 and td = 5, a pixel at 0 °C gathers 2^(10 / 5) = 4 times its rate.
  double signal = rate[i] * t * model::Exp2((temperature - s.t0) / td);
  if (kind[i] == 2) signal *= 1 + t / s.bend;
  return glow + signal;
}

void WriteCameraFrame(const CameraSettings& s, const CameraTruth& truth, double t,
                      double temperature, int32_t n, const std::string& path) {
  TPlaca frame(nullptr);
  const auto w = uint16_t(s.width), h = uint16_t(s.height);
  frame.Image.Reset(w, h);
  std::string simple = "SIMPLE  =                    T";
  simple.resize(kCardSize, ' ');
  frame.Header.push_back(simple);
  frame.SetKey("BITPIX", "16", "");
  frame.SetKey("NAXIS", "2", "");
  frame.SetKey("NAXIS1", std::to_string(w), "");
  frame.SetKey("NAXIS2", std::to_string(h), "");
  frame.SetKey("BZERO", "32768", "");
  frame.SetKey("EXPTIME", Text(t), "");
  frame.SetKey("CCD-TEMP", Text(temperature), "");
  if (!s.instrument.empty()) frame.SetKey("INSTRUME", s.instrument, "");
  // The noise depends only on seed, exposure, temperature and n, so a frame comes out the same
  // whatever was written before it. Adding 300 keeps the temperature term positive.
  Rng rng(Mix(uint64_t(uint32_t(s.seed)) << 40 ^ uint64_t(std::llround(t * 100)) << 20 ^
              uint64_t(std::llround((temperature + 300) * 100)) ^ uint64_t(n) << 56));
  uint16_t* data = frame.Image.Data();
  for (uint32_t i = 0; i < uint32_t(w) * h; ++i) {
    const double signal = truth.Signal(s, i, t, temperature);
    const double mean = truth.Bias(s, i, temperature) + signal;
    // Shot noise variance equals the signal at gain 1: read noise 8 and signal 36 give sigma 10.
    // The max keeps a negative signal out of the root.
    const double sigma = std::sqrt(s.read_noise * s.read_noise + std::max(signal, 0.0));
    const double v = std::nearbyint(mean + sigma * rng.Gaussian());
    // Clipped before the cast, since converting an out-of-range double is undefined.
    data[i] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
  frame.SaveFits(path);
}

CameraTruth GenerateCamera(const CameraSettings& s, const std::string& dir) {
  std::filesystem::create_directories(PathFromUtf8(dir));
  CameraTruth truth;
  const uint32_t count = uint32_t(s.width) * uint32_t(s.height);
  truth.rate.resize(count);
  truth.kind.assign(count, 0);
  Rng place(Mix(uint64_t(s.seed) * 77 + 5));
  for (uint32_t i = 0; i < count; ++i) {
    truth.rate[i] = s.dark_current * (0.8 + 0.4 * place.Uniform());
    // One draw picks the kind: with fractions 0.01 and 0.005, below 0.01 is hot and from there to
    // 0.015 bending.
    const double u = place.Uniform();
    if (u < s.hot_fraction) {
      truth.kind[i] = 1;
      truth.rate[i] = 2 + 18 * place.Uniform();
      truth.hot.push_back(i);
    } else if (u < s.hot_fraction + s.bending_fraction) {
      truth.kind[i] = 2;  // a bulk pixel's rate, bending
      truth.bending.push_back(i);
    }
  }
  const auto path = [&](const std::string& name) { return Utf8FromPath(PathFromUtf8(dir) / name); };
  const std::vector<double>& bias_temps =
      s.bias_temperatures.empty() ? s.temperatures : s.bias_temperatures;
  Rng jitter(Mix(uint64_t(s.seed) * 13 + 1));
  const auto temperature_of = [&](double set) {
    // Rounded to hundredths, the step the noise seed uses. Each call takes a draw, so changing the
    // number of bias frames shifts the darks' temperatures.
    return std::nearbyint((set + s.temperature_jitter * (2 * jitter.Uniform() - 1)) * 100) / 100;
  };
  for (double temp : bias_temps) {
    for (int32_t n = 1; n <= s.bias_count; ++n) {
      char name[64];
      // The name carries the set's temperature, CCD-TEMP the jittered one.
      std::snprintf(name, sizeof name, "bias_%s_%03d.fit", Name(temp).c_str(), n);
      truth.bias_files.push_back(path(name));
      WriteCameraFrame(s, truth, 0, temperature_of(temp), n, truth.bias_files.back());
    }
  }
  for (double temp : s.temperatures) {
    for (double t : s.exposures) {
      for (int32_t n = 1; n <= s.dark_count; ++n) {
        char name[80];
        std::snprintf(name, sizeof name, "dark_%s_%ss_%03d.fit", Name(temp).c_str(),
                      Name(t).c_str(), n);
        truth.dark_files.push_back(path(name));
        WriteCameraFrame(s, truth, t, temperature_of(temp), n, truth.dark_files.back());
      }
    }
  }
  return truth;
}

}  // namespace calibrella::framegen
