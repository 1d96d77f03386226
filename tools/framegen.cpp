// framegen: writes a synthetic set of bias and dark frames, for demos, benchmarks and
// manual runs.
//
//   framegen [--out DIR] [--count N] [--width W] [--height H] [--exptime S] [--temp C]
//            [--bias-level ADU] [--read-noise ADU] [--dark-current E_PER_S]
//            [--hot-pixels FRACTION] [--cosmics N] [--seed N]
//
// Writes DIR/bias_001.fit ... and DIR/dark_001.fit ..., N of each: 16-bit frames with
// BZERO 32768, EXPTIME (0.0 for the bias frames) and CCD-TEMP. A pixel is the bias level
// plus dark current times exposure plus noise: read noise and the dark current's shot
// noise together, drawn as one Gaussian (gain taken as 1 e-/ADU). Hot pixels sit at the
// same places in every dark frame with a dark current of 1 to 10 e-/s; cosmic-ray hits
// land at random places in every frame. The same options and seed give the same files.
//
//   framegen --camera [--out DIR] [--width W] [--height H] [--temps C,C...]
//            [--bias-temps C,C...] [--exposures S,S...] [--bias-count N] [--dark-count N]
//            [--td-bulk C] [--td-hot C] [--dark-current E_PER_S] [--glow ADU]
//            [--bending FRACTION] [--bias-drift ADU_PER_C] [--instrument NAME] [--seed N]
//
// writes a camera with a known truth instead (CameraGen.h): bias and dark sets at several
// temperatures, two doubling temperatures, a glow, bending pixels, a bias that moves with
// temperature.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "CameraGen.h"
#include "UTPlaca.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"

namespace {

using calibrella::TPlaca;

struct Settings {
  std::string out = ".";
  int32_t count = 12;
  int32_t width = 800;
  int32_t height = 600;
  double exptime = 60;
  double temp = -10;
  double bias_level = 1000;
  double read_noise = 8;
  double dark_current = 0.05;  // e-/s per pixel
  double hot_fraction = 0.001;
  int32_t cosmics = 3;
  int32_t seed = 1;
};

constexpr double kHotCurrentMin = 1.0;  // e-/s
constexpr double kHotCurrentMax = 10.0;
constexpr uint32_t kCosmicMin = 1000;  // ADU deposited by one hit
constexpr uint32_t kCosmicSpread = 20000;

// xorshift64: fast, and enough for noise that only has to look like noise.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(Mix(seed)) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }
  double Uniform() { return double(Next() >> 11) * 0x1.0p-53; }
  // About N(0, 1): the sum of the four 16-bit parts of one draw (Irwin-Hall, n = 4).
  float Gaussian() {
    uint64_t r = Next();
    uint32_t sum = uint32_t(r & 0xFFFF) + uint32_t((r >> 16) & 0xFFFF) +
                   uint32_t((r >> 32) & 0xFFFF) + uint32_t(r >> 48);
    constexpr float kMean = 4 * 32767.5f;
    constexpr float kInvSigma = 1.7320508f / 65536.0f;  // sqrt(3) / 65536
    return (float(sum) - kMean) * kInvSigma;
  }

 private:
  // splitmix64 finaliser: nearby seeds give unrelated, non-zero states.
  static uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z == 0 ? 1 : z;
  }
  uint64_t state_;
};

uint64_t StreamSeed(int32_t seed, uint32_t stream, uint32_t index) {
  return (uint64_t(uint32_t(seed)) << 32) ^ (uint64_t(stream) << 24) ^ index;
}

uint16_t ToPixel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v + 0.5f);
}

struct HotPixel {
  size_t index;    // x * height + y, the grid's own order
  double current;  // e-/s
};

std::vector<HotPixel> PlaceHotPixels(const Settings& s) {
  const size_t pixels = size_t(s.width) * size_t(s.height);
  const auto n = static_cast<size_t>(std::llround(s.hot_fraction * double(pixels)));
  Rng rng(StreamSeed(s.seed, 3, 0));
  std::vector<HotPixel> hot;
  hot.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    size_t index = size_t(rng.Next() % pixels);
    hot.push_back({index, kHotCurrentMin + (kHotCurrentMax - kHotCurrentMin) * rng.Uniform()});
  }
  return hot;
}

std::string DecimalText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

calibrella::Card SimpleCard() {
  std::string card = "SIMPLE  = " + std::string(19, ' ') + "T";
  card.resize(calibrella::kCardSize, ' ');
  return card;
}

void SetHeader(TPlaca& frame, const Settings& s, double exptime) {
  frame.Header.clear();
  frame.Header.push_back(SimpleCard());
  frame.SetKey("BITPIX", "16", "");
  frame.SetKey("NAXIS", "2", "");
  frame.SetKey("NAXIS1", std::to_string(s.width), "");
  frame.SetKey("NAXIS2", std::to_string(s.height), "");
  frame.SetKey("BZERO", "32768", "");
  frame.SetKey("EXPTIME", DecimalText(exptime), "");
  frame.SetKey("CCD-TEMP", DecimalText(s.temp), "");
}

// Fills the frame's pixels: level, dark signal and noise, hot pixels, cosmic-ray hits.
void FillFrame(TPlaca& frame, const Settings& s, double exptime, const std::vector<HotPixel>& hot,
               Rng& rng) {
  const size_t pixels = frame.Image.Count();
  uint16_t* data = frame.Image.Data();
  const double dark = s.dark_current * exptime;
  const auto mean = static_cast<float>(s.bias_level + dark);
  const auto sigma = static_cast<float>(std::sqrt(s.read_noise * s.read_noise + dark));
  for (size_t i = 0; i < pixels; ++i) data[i] = ToPixel(mean + sigma * rng.Gaussian());

  if (exptime > 0) {
    for (const HotPixel& h : hot) {
      const double signal = h.current * exptime;
      const double noise = std::sqrt(s.read_noise * s.read_noise + signal);
      data[h.index] = ToPixel(float(s.bias_level + signal + noise * rng.Gaussian()));
    }
  }
  const auto height = uint32_t(s.height);
  for (int32_t c = 0; c < s.cosmics; ++c) {
    // A short track: the hit pixel and half as much in its neighbour along y.
    size_t x = rng.Below(uint32_t(s.width));
    uint32_t y = rng.Below(height);
    uint32_t energy = kCosmicMin + rng.Below(kCosmicSpread);
    uint16_t* column = data + x * height;
    column[y] = uint16_t(std::min<uint32_t>(65535, column[y] + energy));
    if (y + 1 < height) {
      column[y + 1] = uint16_t(std::min<uint32_t>(65535, column[y + 1] + energy / 2));
    }
  }
}

void WriteSet(const Settings& s, const char* kind, uint32_t stream, double exptime,
              const std::vector<HotPixel>& hot, TPlaca& frame) {
  SetHeader(frame, s, exptime);
  for (int32_t i = 1; i <= s.count; ++i) {
    Rng rng(StreamSeed(s.seed, stream, uint32_t(i)));
    FillFrame(frame, s, exptime, hot, rng);
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03d.fit", kind, i);
    frame.SaveFits(calibrella::Utf8FromPath(calibrella::PathFromUtf8(s.out) / name));
  }
}

const char kUsage[] =
    "uso: framegen [--out DIR] [--count N] [--width W] [--height H] [--exptime S] [--temp C]\n"
    "              [--bias-level ADU] [--read-noise ADU] [--dark-current E_POR_S]\n"
    "              [--hot-pixels FRACCION] [--cosmics N] [--seed N]\n"
    "     framegen --camera [--out DIR] [--width W] [--height H] [--temps C,...]\n"
    "              [--bias-temps C,...] [--exposures S,...] [--bias-count N] [--dark-count N]\n"
    "              [--dark-current E_POR_S] [--td-bulk C] [--td-hot C] [--glow ADU]\n"
    "              [--bending FRACCION] [--bias-drift ADU_POR_C] [--instrument TEXTO] [--seed N]\n";

[[noreturn]] void UsageError(const std::string& what) {
  std::fprintf(stderr, "framegen: %s\n%s", what.c_str(), kUsage);
  std::exit(2);
}

void CheckRange(const char* option, double v, double lo, double hi) {
  if (!(v >= lo && v <= hi)) UsageError(std::string("valor fuera de rango para ") + option);
}

void Assign(std::string* target, const std::string& v) { *target = v; }
void Assign(int32_t* target, const std::string& v) { *target = calibrella::StrToInt(v); }
void Assign(double* target, const std::string& v) { *target = calibrella::StrToFloat(v); }

Settings ParseArgs(const std::vector<std::string>& args) {
  Settings s;
  using Target = std::variant<std::string*, int32_t*, double*>;
  const std::pair<std::string_view, Target> options[] = {
      {"--out", &s.out},
      {"--count", &s.count},
      {"--width", &s.width},
      {"--height", &s.height},
      {"--exptime", &s.exptime},
      {"--temp", &s.temp},
      {"--bias-level", &s.bias_level},
      {"--read-noise", &s.read_noise},
      {"--dark-current", &s.dark_current},
      {"--hot-pixels", &s.hot_fraction},
      {"--cosmics", &s.cosmics},
      {"--seed", &s.seed},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    auto known = std::find_if(std::begin(options), std::end(options),
                              [&](const auto& o) { return o.first == opt; });
    if (known == std::end(options)) UsageError("opción desconocida: " + opt);
    if (i + 1 >= args.size()) UsageError("falta el valor de " + opt);
    std::visit([&](auto* target) { Assign(target, args[i + 1]); }, known->second);
    ++i;
  }
  CheckRange("--count", s.count, 1, 9999);
  CheckRange("--width", s.width, 1, 65535);
  CheckRange("--height", s.height, 1, 65535);
  CheckRange("--exptime", s.exptime, 0, 1e6);
  CheckRange("--read-noise", s.read_noise, 0, 1e4);
  CheckRange("--dark-current", s.dark_current, 0, 1e4);
  CheckRange("--hot-pixels", s.hot_fraction, 0, 1);
  CheckRange("--cosmics", s.cosmics, 0, 1e6);
  return s;
}

std::vector<double> NumberList(const std::string& text) {
  std::vector<double> values;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    values.push_back(calibrella::StrToFloat(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return values;
}

int CameraMain(const std::vector<std::string>& args) {
  calibrella::framegen::CameraSettings c;
  std::string out = ".";
  for (size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (i + 1 >= args.size()) UsageError("falta el valor de " + args[i]);
    const std::string& o = args[i];
    const std::string& v = args[i + 1];
    if (o == "--out")
      out = v;
    else if (o == "--width")
      c.width = calibrella::StrToInt(v);
    else if (o == "--height")
      c.height = calibrella::StrToInt(v);
    else if (o == "--temps")
      c.temperatures = NumberList(v);
    else if (o == "--bias-temps")
      c.bias_temperatures = NumberList(v);
    else if (o == "--exposures")
      c.exposures = NumberList(v);
    else if (o == "--bias-count")
      c.bias_count = calibrella::StrToInt(v);
    else if (o == "--dark-count")
      c.dark_count = calibrella::StrToInt(v);
    else if (o == "--td-bulk")
      c.td_bulk = calibrella::StrToFloat(v);
    else if (o == "--td-hot")
      c.td_hot = calibrella::StrToFloat(v);
    else if (o == "--dark-current")
      c.dark_current = calibrella::StrToFloat(v);
    else if (o == "--glow")
      c.glow = calibrella::StrToFloat(v);
    else if (o == "--bending")
      c.bending_fraction = calibrella::StrToFloat(v);
    else if (o == "--bias-drift")
      c.bias_drift = calibrella::StrToFloat(v);
    else if (o == "--instrument")
      c.instrument = v;
    else if (o == "--seed")
      c.seed = calibrella::StrToInt(v);
    else
      UsageError("opción desconocida: " + o);
  }
  CheckRange("--width", c.width, 1, 65535);
  CheckRange("--height", c.height, 1, 65535);
  const auto truth = calibrella::framegen::GenerateCamera(c, out);
  std::printf("framegen: %zu bias y %zu darks de %d x %d en %s\n", truth.bias_files.size(),
              truth.dark_files.size(), c.width, c.height, out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args = calibrella::ProgramArguments(argc, argv);
    if (!args.empty() && args[0] == "--camera") return CameraMain(args);
    Settings s = ParseArgs(calibrella::ProgramArguments(argc, argv));
    std::filesystem::create_directories(calibrella::PathFromUtf8(s.out));
    TPlaca frame(nullptr);
    frame.Image.Reset(uint16_t(s.width), uint16_t(s.height));
    const std::vector<HotPixel> hot = PlaceHotPixels(s);
    WriteSet(s, "bias", 1, 0.0, hot, frame);
    WriteSet(s, "dark", 2, s.exptime, hot, frame);
    std::printf("framegen: %d bias y %d darks de %d x %d en %s\n", s.count, s.count, s.width,
                s.height, s.out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "framegen: %s\n", calibrella::MessageText(e.what()).c_str());
    return 2;
  }
  return 0;
}
