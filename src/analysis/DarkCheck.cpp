#include "analysis/DarkCheck.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>

#include "UTPlaca.h"
#include "analysis/FrameStats.h"
#include "analysis/MasterStats.h"
#include "analysis/RunReport.h"
#include "analysis/Texts.h"
#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "platform/Errors.h"
#include "platform/FileId.h"

namespace calibrella::report {
namespace {

constexpr int32_t kDiffOffset = 65535;  // real - synthetic + 65535: 0..131070
constexpr size_t kDiffBins = 2 * 65535 + 1;
constexpr int32_t kBlocksPerSide = 16;  // the grid the local structure is looked for in
constexpr int32_t kMinBlockSide = 8;    // pixels
// A block stands out when the mean difference of its pixels that scale departs from the
// frame's median difference by more than this many sigmas of the difference (and by more
// than chance over their number), or when this share of its pixels do not scale.
constexpr double kBlockSigmas = 0.5;
constexpr double kBlockNonScalingShare = 0.25;
// The frame is within the noise when its median difference stays within this many
// sigmas of the noise and its sigma within this factor of the predicted one.
constexpr double kOffsetSigmas = 0.5;
constexpr double kSigmaFactor = 1.25;
// Hot pixels are said not to scale when at least this many fall below their prediction,
// or when their median scale departs from 1 by more than kHotScaleTolerance.
constexpr uint64_t kHotBelowMin = 3;
constexpr double kHotScaleTolerance = 0.1;
// Pixels below their prediction that sit within this share of one level saturate.
constexpr double kSaturationSpread = 0.02;

// A FITS row counted from the top row as shown: the last FITS row is y = 0.
int32_t ShownY(int32_t y, int32_t height) { return height - 1 - y; }

std::string Signed(double v, int decimals) {
  const std::string text = FixedText(v, decimals);
  return v > 0 && text.find_first_not_of("0.") != std::string::npos ? "+" + text : text;
}

// "12.0 ADU por encima de lo previsto", "80.0 ADU por debajo de lo previsto".
std::string AgainstPrediction(double v) {
  return FixedText(std::fabs(v), 1) + " ADU " + (v < 0 ? "por debajo" : "por encima") +
         " de lo previsto";
}

// The noise of one frame from the difference of two frames of the stack: the fixed
// pattern cancels, the random part stays twice over. None when either cannot be read at
// the masters' size.
std::optional<double> PairNoise(const std::string& a, const std::string& b, int32_t width,
                                int32_t height, std::optional<double>* temperature) {
  TPlaca first(nullptr), second(nullptr);
  try {
    if (!first.LoadFits(a) || !second.LoadFits(b)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (temperature != nullptr) {
    std::string keyword;
    ReadHeaderPair(first, kTemperatureKeys, *temperature, keyword);
  }
  for (const TPlaca* f : {&first, &second})
    if (int32_t{f->Width()} != width || int32_t{f->Height()} != height) return std::nullopt;
  std::vector<uint64_t> counts(kDiffBins, 0);
  const uint16_t* p = first.Image.Data();
  const uint16_t* q = second.Image.Data();
  for (size_t i = 0, n = first.Image.Count(); i < n; ++i)
    ++counts[size_t(int32_t(p[i]) - int32_t(q[i]) + kDiffOffset)];
  return kMadToSigma * InterpolatedMad(counts.data(), kDiffBins) / std::sqrt(2.0);
}

// What the stack tells about the noise, shared by every real dark.
struct NoiseModel {
  bool known = false;
  double bias_var = 0;       // one frame's read noise, squared
  double dark_var = 0;       // one dark frame's noise at the darks' exposure, squared
  double shot_var = 0;       // of that, the dark current's shot noise (median pixel)
  double adu_per_e = 1;      // gain's inverse, for a pixel's own shot noise
  double bias_mean_var = 0;  // of the master bias, in units of one frame's variance
  double dark_mean_var = 0;  // of the darks' trimmed mean, the same
};

struct Block {
  double sum_all = 0;
  double sum_kept = 0;
  uint32_t all = 0;
  uint32_t kept = 0;
  uint32_t non_scaling = 0;
  uint32_t hot_real = 0;
  uint32_t hot_synthetic = 0;
  uint32_t hot_both = 0;
};

// A block whose pixels that scale depart from the frame's median difference by more than
// kBlockSigmas (and than chance over their number), or whose pixels mostly do not scale.
bool BlockOff(const Block& block, double sigma) {
  if (block.all == 0) return false;
  if (double(block.non_scaling) > kBlockNonScalingShare * double(block.all)) return true;
  if (block.kept == 0) return false;
  const double mean = block.sum_kept / block.kept;
  const double chance = kNonScalingSigmas * sigma / std::sqrt(double(block.kept));
  return std::fabs(mean) > std::max(chance, kBlockSigmas * sigma);
}

std::string Where(const DarkCheckRow& row, int32_t width, int32_t height) {
  if (row.zone_x1 - row.zone_x0 + 1 >= width * 9 / 10 &&
      row.zone_y1 - row.zone_y0 + 1 >= height * 9 / 10)
    return "todo el fotograma";
  const double cx = (row.zone_x0 + row.zone_x1) / 2.0, cy = (row.zone_y0 + row.zone_y1) / 2.0;
  const int col = cx < width / 3.0 ? 0 : cx > 2 * width / 3.0 ? 2 : 1;
  const int line = cy < height / 3.0 ? 0 : cy > 2 * height / 3.0 ? 2 : 1;
  static const char* const kPlaces[3][3] = {
      {"arriba a la izquierda", "arriba en el centro", "arriba a la derecha"},
      {"a la izquierda", "en el centro", "a la derecha"},
      {"abajo a la izquierda", "abajo en el centro", "abajo a la derecha"}};
  return kPlaces[line][col];
}

// The one sentence that says whether the synthetic dark of t holds, and if not, how.
std::string Verdict(const DarkCheckRow& row, const DarkCheck& check) {
  const double ref = row.predicted_sigma.value_or(row.sigma);
  std::vector<std::string> causes;
  bool rate_differs = false;  // the whole dark current, hot pixels included, is not the master's
  const bool offset_off = std::fabs(row.median_offset) > kOffsetSigmas * ref;
  const bool sigma_off = row.predicted_sigma && row.sigma > kSigmaFactor * *row.predicted_sigma;
  if (offset_off) {
    std::string text = "todo el fotograma queda " + AgainstPrediction(row.median_offset);
    if (row.predicted_level > 0)
      text += " (" + Signed(100 * row.median_offset / row.predicted_level, 1) +
              " % de la señal de oscuridad prevista)";
    const double implied = row.predicted_level > 0 ? row.median_offset / row.predicted_level : 0;
    if (!row.hot_scale) {
      text += ": un bias que cambia con la exposición o una corriente de oscuridad distinta";
    } else if (std::fabs(*row.hot_scale - 1) < std::max(0.05, 0.5 * std::fabs(implied))) {
      text += " y los píxeles calientes sí escalan: es el bias, que cambia con la exposición";
    } else {
      rate_differs = true;
      text += " y los píxeles calientes también (× " + FixedText(*row.hot_scale, 2) +
              "): la corriente de oscuridad no es la del master";
    }
    causes.push_back(std::move(text));
  }
  if (sigma_off)
    causes.push_back("la diferencia tiene σ " + FixedText(row.sigma, 1) + " ADU, " +
                     FixedText(row.sigma / *row.predicted_sigma, 2) + " veces la prevista (" +
                     FixedText(*row.predicted_sigma, 1) + " ADU)");
  if (row.blocks_off > 0) {
    std::string text = "la zona x " + std::to_string(row.zone_x0) + "–" +
                       std::to_string(row.zone_x1) + ", y " + std::to_string(row.zone_y0) + "–" +
                       std::to_string(row.zone_y1) + " (" + Where(row, check.width, check.height) +
                       ") queda " + AgainstPrediction(row.zone_excess);
    const double growth = row.zone_excess * (row.exposure - check.stack_exposure);
    if (growth > 0) {
      text += ": un brillo que crece más deprisa que t (¿resplandor del amplificador?)";
    } else if (growth < 0) {
      text += ": un brillo que crece más despacio que t";
    } else {
      text += ": un brillo que no está en el master";
    }
    causes.push_back(std::move(text));
  }
  std::string sentence =
      FixedText(row.exposure, row.exposure == std::floor(row.exposure) ? 0 : 2) + " s: ";
  if (causes.empty()) {
    sentence += "dentro del ruido: σ de la diferencia " + FixedText(row.sigma, 1) + " ADU";
    if (row.predicted_sigma)
      sentence += " frente a " + FixedText(*row.predicted_sigma, 1) + " previstos";
    sentence += ", desplazamiento medio " + Signed(row.mean_offset, 1) + " ADU";
    if (row.offset_share)
      sentence +=
          " (" + Signed(100 * *row.offset_share, 1) + " % de la señal de oscuridad prevista)";
  } else {
    sentence += "fuera del ruido: ";
    for (size_t i = 0; i < causes.size(); ++i) sentence += (i ? "; " : "") + causes[i];
  }
  // A colder frame has less dark current, a warmer one more: named where the offset goes
  // that way.
  if (row.temperature_delta && std::fabs(*row.temperature_delta) >= 0.1 &&
      (*row.temperature_delta > 0) == (row.median_offset > 0) && row.median_offset != 0) {
    const double d = *row.temperature_delta;
    sentence += "; el dark real está " + FixedText(std::fabs(d), 1) + " °C más " +
                (d < 0 ? "frío" : "caliente") + " que el stack (la corriente de oscuridad × " +
                FixedText(std::exp2(d / kDoublingDegrees), 3) +
                " si se duplica cada 6 °C), posible causa";
  }
  // Hot pixels below their prediction are worth a clause of their own unless the whole
  // dark current, said above, takes them down; saturation is always named.
  if (row.hot_below >= kHotBelowMin && (row.hot_saturate || !rate_differs)) {
    sentence += "; " + std::to_string(row.hot_below) +
                " píxeles calientes quedan por debajo de lo previsto";
    if (row.hot_saturate) {
      sentence += ": se saturan en torno a " + FixedText(*row.hot_below_value, 0) + " ADU";
    } else if (row.hot_below_value) {
      sentence += " (mediana del real " + FixedText(*row.hot_below_value, 0) + " ADU)";
    }
  } else if (row.hot_scale && std::fabs(*row.hot_scale - 1) > kHotScaleTolerance && !offset_off) {
    sentence += "; los píxeles calientes dan × " + FixedText(*row.hot_scale, 2) + " de lo previsto";
  }
  return sentence + ".";
}

}  // namespace

double TrimmedMeanVariance(size_t n) {
  if (n < kMinimumStack) return 1.0;
  // The trimmed mean's asymptotic variance with a share alpha = 2 / n cut at each end:
  // ((1 - 2 alpha) - 2 z phi(z) + 2 alpha z^2) / (1 - 2 alpha)^2 / n, z the normal
  // distribution's (1 - alpha) quantile.
  const double alpha = 2.0 / double(n);
  double lo = 0, hi = 10;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > alpha ? lo : hi) = mid;
  }
  const double z = (lo + hi) / 2;
  const double phi = std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi);
  const double kept = 1 - 2 * alpha;
  return ((kept - 2 * z * phi + 2 * alpha * z * z) / (kept * kept)) / double(n);
}

DarkCheck CheckRealDarks(const CalibrationState& state, const CalibrationInputs& stack,
                         const std::vector<std::string>& real_darks,
                         const DarkCheckProgress& progress) {
  const MasterGrid& bias = state.BiasMaster;
  const MasterGrid& thermal = state.ThermalMaster;
  const int32_t width = state.LastX + 1, height = state.LastY + 1;
  if (state.LastX < 0 || state.LastY < 0 || bias.Width() != width || bias.Height() != height ||
      thermal.Width() != width || thermal.Height() != height) {
    throw Exception(
        "Faltan el Master Bias o el Master Térmico del tamaño actual: ejecuta Master Bias y "
        "Master Térmico primero");
  }
  if (!(state.DarkExposure > 0) || !std::isfinite(state.DarkExposure))
    throw Exception("La exposición de los darks del master es " + FixedText(state.DarkExposure, 2) +
                    " s: no hay escala para comparar darks reales");
  DarkCheck check;
  check.width = width;
  check.height = height;
  check.stack_exposure = state.DarkExposure;
  check.bias_frames = stack.bias.size();
  check.dark_frames = stack.darks.size();
  const size_t count = size_t(width) * size_t(height);

  // The masters' values of one column, as the passes below need them; the bias values
  // serve the thermal ones when the thermal master was taken against this bias.
  std::vector<double> bias_column(static_cast<size_t>(height));
  std::vector<double> thermal_column(static_cast<size_t>(height));
  const bool shared = thermal.BasedOn(bias);
  auto master_columns = [&](int32_t x) {
    bias.Values(x, 0, bias_column.size(), bias_column.data());
    thermal.Values(x, 0, thermal_column.size(), thermal_column.data(),
                   shared ? bias_column.data() : nullptr);
  };
  const double* b = bias_column.data();
  const double* t = thermal_column.data();

  // The thermal master's median (from a regular sample, as the report takes it) and mean.
  double thermal_sum = 0;
  {
    const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
    std::vector<double> sample;
    sample.reserve(count / stride + 1);
    for (int32_t x = 0; x < width; ++x) {
      thermal.Values(x, 0, thermal_column.size(), thermal_column.data());
      const size_t start = size_t(x) * size_t(height);
      for (size_t i = (start + stride - 1) / stride * stride; i < start + size_t(height);
           i += stride)
        sample.push_back(thermal_column[i - start]);
      for (const double v : thermal_column) thermal_sum += v;
    }
    check.thermal_median = RobustOfValues(sample).median;
    check.thermal_rate = check.thermal_median / state.DarkExposure;
  }
  const double thermal_mean = thermal_sum / double(count);

  if (!stack.darks.empty()) {
    // The reference temperature is the first dark frame's, read beside its noise.
    if (stack.darks.size() >= 2) {
      check.dark_noise =
          PairNoise(stack.darks[0], stack.darks[1], width, height, &check.stack_temperature);
    } else {
      TPlaca first(nullptr);
      try {
        if (first.LoadFits(stack.darks[0])) {
          std::string keyword;
          ReadHeaderPair(first, kTemperatureKeys, check.stack_temperature, keyword);
        }
      } catch (const std::exception&) {
      }
    }
  }
  if (stack.bias.size() >= 2)
    check.bias_noise = PairNoise(stack.bias[0], stack.bias[1], width, height, nullptr);

  NoiseModel noise;
  if (check.bias_noise && check.dark_noise) {
    noise.known = true;
    noise.bias_var = *check.bias_noise * *check.bias_noise;
    noise.dark_var = *check.dark_noise * *check.dark_noise;
    noise.shot_var = std::max(0.0, noise.dark_var - noise.bias_var);
    // Photon transfer: the shot noise's variance in ADU^2 is the signal in ADU over the
    // gain. Below an ADU of signal the estimate is noise; a pixel's own shot noise is then
    // taken at 1 e-/ADU, as the report's cosmic-ray count does.
    if (check.thermal_median >= 1 && noise.shot_var > 0) {
      noise.adu_per_e = std::clamp(noise.shot_var / check.thermal_median, 0.01, 100.0);
      check.gain = 1 / noise.adu_per_e;
    }
    noise.bias_mean_var = TrimmedMeanVariance(stack.bias.size());
    noise.dark_mean_var = TrimmedMeanVariance(stack.darks.size());
  }

  std::vector<FileId> stacked;
  for (const std::string& path : stack.darks) {
    FileId id;
    if (GetFileId(path, id)) stacked.push_back(id);
  }
  std::vector<uint8_t> flagged(count, 0);  // [x * height + y]: does not scale in some dark
  std::vector<uint64_t> counts(kDiffBins), folded(65536);
  std::vector<uint16_t> synthetic(static_cast<size_t>(height));
  std::vector<double> level_sample, ratios, below_values;
  const int32_t block_w = std::max(kMinBlockSide, (width + kBlocksPerSide - 1) / kBlocksPerSide);
  const int32_t block_h = std::max(kMinBlockSide, (height + kBlocksPerSide - 1) / kBlocksPerSide);
  const int32_t blocks_x = (width + block_w - 1) / block_w;
  const int32_t blocks_y = (height + block_h - 1) / block_h;
  std::vector<Block> blocks(size_t(blocks_x) * size_t(blocks_y));
  auto frame = std::make_unique<TPlaca>(nullptr);

  for (size_t index = 0; index < real_darks.size(); ++index) {
    const std::string& path = real_darks[index];
    if (progress) progress(index, real_darks.size(), path);
    auto skip = [&](const std::string& why) { check.skipped.push_back(path + ": " + why); };
    bool loaded = false;
    try {
      loaded = frame->LoadFits(path);
      if (!loaded) {
        skip("no se puede leer (" + frame->LastError + ")");
        continue;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      skip("no se puede leer (" + MessageText(e.what()) + ")");
      continue;
    }
    if (int32_t{frame->Width()} != width || int32_t{frame->Height()} != height) {
      skip("mide " + std::to_string(frame->Width()) + " × " + std::to_string(frame->Height()) +
           " píxeles; los masters, " + std::to_string(width) + " × " + std::to_string(height));
      continue;
    }
    DarkCheckRow row;
    row.file = path;
    std::optional<double> exposure;
    std::string keyword;
    ReadHeaderPair(*frame, kExposureKeys, exposure, keyword);
    if (!exposure || !std::isfinite(*exposure) || *exposure < 0) {
      skip("sin exposición válida (EXPTIME o EXPOSURE)");
      continue;
    }
    row.exposure = *exposure;
    ReadHeaderPair(*frame, kTemperatureKeys, row.temperature, keyword);
    if (check.stack_temperature) {
      if (!row.temperature) {
        skip("sin temperatura (TEMPERAT o CCD-TEMP)");
        continue;
      }
      row.temperature_delta = *row.temperature - *check.stack_temperature;
      if (std::fabs(*row.temperature_delta) > kCheckTemperatureTolerance) {
        skip("a " + FixedText(*row.temperature, 2) + " °C, a más de " +
             FixedText(kCheckTemperatureTolerance, 0) + " °C de los darks del master (" +
             FixedText(*check.stack_temperature, 2) + " °C)");
        continue;
      }
    }
    FileId id;
    if (GetFileId(path, id) && std::any_of(stacked.begin(), stacked.end(), [&](const FileId& s) {
          return s.device == id.device && s.index == id.index;
        })) {
      skip("es uno de los darks del master: no es una comprobación independiente");
      continue;
    }

    const double r = ExtendedDivide(row.exposure, state.DarkExposure);
    row.scale = r;
    row.predicted_level = r * check.thermal_median;
    const double predicted_mean = r * thermal_mean;

    // First pass: the difference's histogram and a sample of the measured dark level.
    std::fill(counts.begin(), counts.end(), 0);
    level_sample.clear();
    DarkClamps clamps;
    int64_t diff_sum = 0;
    const size_t stride = std::max<size_t>(1, (count + kMasterSample - 1) / kMasterSample);
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t* real = frame->Image.Column(uint16_t(x));
      master_columns(x);
      DarkColumn(t, b, r, size_t(height), synthetic.data(), clamps);
      for (int32_t y = 0; y < height; ++y) {
        const int32_t d = int32_t(real[y]) - int32_t(synthetic[size_t(y)]);
        ++counts[size_t(d + kDiffOffset)];
        diff_sum += d;
      }
      const size_t start = size_t(x) * size_t(height);
      for (size_t i = (start + stride - 1) / stride * stride; i < start + size_t(height);
           i += stride)
        level_sample.push_back(double(real[i - start]) - b[i - start]);
    }
    row.synthetic_clamped = clamps.low + clamps.high;
    const RobustCenter center = RobustFromCounts(counts.data(), kDiffBins, -double(kDiffOffset));
    row.median_offset = center.median;
    row.sigma = kMadToSigma * InterpolatedMad(counts.data(), kDiffBins);
    row.mean_offset = double(diff_sum) / double(count);
    if (predicted_mean > 0) row.offset_share = row.mean_offset / predicted_mean;
    std::fill(folded.begin(), folded.end(), 0);
    for (size_t i = 0; i < kDiffBins; ++i)
      folded[size_t(std::abs(int32_t(i) - kDiffOffset))] += counts[i];
    row.median_abs = RobustFromCounts(folded.data(), folded.size(), 0).median;
    row.measured_level = RobustOfValues(level_sample).median;

    double frame_var = 0;
    if (noise.known) {
      frame_var = noise.bias_var + noise.shot_var * r;
      const double master_var = (1 - r) * (1 - r) * noise.bias_var * noise.bias_mean_var +
                                r * r * noise.dark_var * noise.dark_mean_var;
      row.frame_noise = std::sqrt(frame_var);
      row.master_noise = std::sqrt(master_var);
      row.predicted_sigma = std::sqrt(frame_var + master_var);
    }
    const double sigma = std::max(row.sigma, 0.5);  // whole numbers: never below half a count
    row.hot_threshold = kNonScalingSigmas * (row.frame_noise ? *row.frame_noise : sigma);
    // A pixel's own shot noise beyond the median pixel's, in the real frame and (scaled) in
    // the darks' mean: adu_per_e x excess x (1 + r x their trimmed mean's variance).
    const double shot_factor = noise.adu_per_e * (1 + r * noise.dark_mean_var);

    // Second pass: hot pixels, pixels that do not scale, and the blocks.
    for (Block& cell : blocks) cell = Block{};
    ratios.clear();
    below_values.clear();
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t* real = frame->Image.Column(uint16_t(x));
      master_columns(x);
      DarkColumn(t, b, r, size_t(height), synthetic.data(), clamps);
      Block* block_column = blocks.data() + size_t(x / block_w) * size_t(blocks_y);
      uint8_t* flags = flagged.data() + size_t(x) * size_t(height);
      for (int32_t y = 0; y < height; ++y) {
        const double excess_predicted = r * (t[y] - check.thermal_median);
        const double excess_real = double(real[y]) - b[y] - row.measured_level;
        const double d =
            double(int32_t(real[y]) - int32_t(synthetic[size_t(y)])) - row.median_offset;
        const double limit =
            kNonScalingSigmas *
            std::sqrt(sigma * sigma + shot_factor * std::max(0.0, excess_predicted));
        const bool off = std::fabs(d) > limit;
        const bool hot_synthetic = excess_predicted > row.hot_threshold;
        const bool hot_real = excess_real > row.hot_threshold;
        if (hot_synthetic) ratios.push_back(excess_real / excess_predicted);
        if (off) {
          flags[y] = 1;
          ++row.non_scaling;
          row.non_scaling_hot += hot_synthetic;
          if (hot_synthetic && d < 0) below_values.push_back(real[y]);
        }
        Block& block = block_column[y / block_h];
        block.hot_synthetic += hot_synthetic;
        block.hot_real += hot_real;
        block.hot_both += hot_synthetic && hot_real;
        block.sum_all += d;
        ++block.all;
        block.non_scaling += off;
        if (!off) {
          block.sum_kept += d;
          ++block.kept;
        }
      }
    }
    row.hot_below = below_values.size();
    if (!below_values.empty()) {
      const RobustCenter c = RobustOfValues(below_values);
      row.hot_below_value = c.median;
      row.hot_saturate =
          row.hot_below >= kHotBelowMin && kMadToSigma * c.mad <= kSaturationSpread * c.median;
    }
    // Blocks whose difference stands out, and the box around them.
    row.blocks = uint32_t(blocks.size());
    double zone_sum = 0;
    uint64_t zone_pixels = 0;
    for (int32_t bx = 0; bx < blocks_x; ++bx) {
      for (int32_t by = 0; by < blocks_y; ++by) {
        const Block& block = blocks[size_t(bx) * size_t(blocks_y) + size_t(by)];
        if (!BlockOff(block, sigma)) continue;
        const int32_t x0 = bx * block_w, x1 = std::min(width, x0 + block_w) - 1;
        const int32_t y0 = ShownY(std::min(height, (by + 1) * block_h) - 1, height);
        const int32_t y1 = ShownY(by * block_h, height);
        if (row.blocks_off == 0) {
          row.zone_x0 = x0, row.zone_x1 = x1, row.zone_y0 = y0, row.zone_y1 = y1;
        } else {
          row.zone_x0 = std::min(row.zone_x0, x0), row.zone_x1 = std::max(row.zone_x1, x1);
          row.zone_y0 = std::min(row.zone_y0, y0), row.zone_y1 = std::max(row.zone_y1, y1);
        }
        ++row.blocks_off;
        zone_sum += block.sum_all;
        zone_pixels += block.all;
      }
    }
    if (zone_pixels > 0) row.zone_excess = zone_sum / double(zone_pixels);
    // Hot pixels are compared outside the zones that stand out (a glow makes every pixel
    // of its zone look hot in the real dark), unless the whole frame does.
    const bool all_off = row.blocks_off == row.blocks;
    for (const Block& block : blocks) {
      if (!all_off && BlockOff(block, sigma)) continue;
      row.hot_synthetic += block.hot_synthetic;
      row.hot_real += block.hot_real;
      row.hot_both += block.hot_both;
    }
    if (row.hot_real > 0) row.recall = double(row.hot_both) / double(row.hot_real);
    if (row.hot_synthetic > 0) row.precision = double(row.hot_both) / double(row.hot_synthetic);
    if (!ratios.empty()) row.hot_scale = RobustOfValues(ratios).median;
    const double ref = row.predicted_sigma.value_or(row.sigma);
    row.within_noise = std::fabs(row.median_offset) <= kOffsetSigmas * ref &&
                       !(row.predicted_sigma && row.sigma > kSigmaFactor * *row.predicted_sigma) &&
                       row.blocks_off == 0;
    row.verdict = Verdict(row, check);
    check.rows.push_back(std::move(row));
  }

  // Shortest exposure first, as the table and the chart read.
  std::stable_sort(
      check.rows.begin(), check.rows.end(),
      [](const DarkCheckRow& a, const DarkCheckRow& b) { return a.exposure < b.exposure; });
  // The line of the measured dark level over t, by least squares.
  if (check.rows.size() >= 2) {
    double st = 0, sl = 0;
    for (const DarkCheckRow& row : check.rows) st += row.exposure, sl += row.measured_level;
    const double n = double(check.rows.size()), mt = st / n, ml = sl / n;
    double stt = 0, stl = 0;
    for (const DarkCheckRow& row : check.rows) {
      stt += (row.exposure - mt) * (row.exposure - mt);
      stl += (row.exposure - mt) * (row.measured_level - ml);
    }
    if (stt > 0) {
      check.fit_slope = stl / stt;
      check.fit_intercept = ml - *check.fit_slope * mt;
    }
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (flagged[size_t(x) * size_t(height) + size_t(y)]) check.non_scaling.push_back({x, y});
  return check;
}

std::string DarkCheckProgressText(size_t index, size_t count, const std::string& file) {
  return "Comparando con el dark real " + std::to_string(index + 1) + "/" + std::to_string(count) +
         ": " + file;
}

std::string DarkCheckTable(const DarkCheck& c) {
  auto pad = [](std::string text, size_t width) {
    size_t chars = 0;  // UTF-8 characters, for the columns to line up
    for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
    if (chars < width) text.insert(0, width - chars, ' ');
    return text;
  };
  auto opt = [](const std::optional<double>& v, int decimals) {
    return v ? FixedText(*v, decimals) : std::string("—");
  };
  std::string s =
      "Darks reales frente a los sintéticos (master de " + FixedText(c.stack_exposure, 2) + " s" +
      (c.stack_temperature ? " a " + FixedText(*c.stack_temperature, 2) + " °C" : "") + ")\n";
  s += pad("t (s)", 8) + pad("ΔT (°C)", 9) + pad("media (ADU)", 12) + pad("% señal", 9) +
       pad("σ dif.", 8) + pad("σ prev.", 8) + pad("recall", 8) + pad("precis.", 8) +
       pad("> 5σ", 8) + "  fichero\n";
  for (const DarkCheckRow& r : c.rows) {
    s += pad(FixedText(r.exposure, 2), 8) + pad(opt(r.temperature_delta, 2), 9) +
         pad(Signed(r.mean_offset, 2), 12) +
         pad(r.offset_share ? Signed(100 * *r.offset_share, 1) : "—", 9) +
         pad(FixedText(r.sigma, 2), 8) + pad(opt(r.predicted_sigma, 2), 8) +
         pad(opt(r.recall, 2), 8) + pad(opt(r.precision, 2), 8) +
         pad(std::to_string(r.non_scaling), 8) + "  " + r.file + "\n";
  }
  for (const DarkCheckRow& r : c.rows) s += r.verdict + "\n";
  if (c.fit_slope) {
    s += "Recta de (real − master bias) sobre t: " + FixedText(*c.fit_intercept, 2) + " ADU + " +
         FixedText(*c.fit_slope, 5) + " ADU/s × t; el master térmico da " +
         FixedText(c.thermal_rate, 5) + " ADU/s\n";
  }
  for (const std::string& skipped : c.skipped) s += "Sin comparar: " + skipped + "\n";
  return s;
}

}  // namespace calibrella::report
