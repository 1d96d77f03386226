#include "analysis/DarkCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
#include "platform/Buffer.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/Parallel.h"
#include "platform/Simd.h"

namespace calibrella::report {
namespace {

constexpr int32_t kDiffOffset = 65535;  // real - synthetic + 65535: 0..131070
constexpr size_t kDiffBins = 2 * 65535 + 1;
constexpr size_t kCountCopies = 4;      // copies of the first pass's histograms (FirstPass)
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
// The real dark's hot pixels are not the master's when it has at least kHotMismatchMin of
// them and fewer than kHotRecallMin of those are hot in the synthetic dark too (darks of
// another camera, or of another setting of it, put only a few per cent there by chance; a
// dark predicted at another temperature, whose hot pixels cross the threshold at another
// level, still keeps about half).
constexpr uint64_t kHotMismatchMin = 10;
constexpr double kHotRecallMin = 0.2;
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

// A gradient is a plane whose range over the frame exceeds kGradientSigmas sigmas of the
// difference (and an ADU) and that holds the blocks' mean differences within kGradientFit
// of that range: a glow in a corner or a warm column leaves far more around any plane.
constexpr double kGradientSigmas = 1.0;
constexpr double kGradientFit = 0.15;

// d = a + gx (x - xc) + gy (y - yc), x and y the pixels' places (y a FITS row).
struct Plane {
  double a = 0, gx = 0, gy = 0, xc = 0, yc = 0;
  double low = 0, high = 0;  // over the frame's corners
  double residual = 0;       // the blocks' root mean square departure from it
  double At(int32_t x, int32_t y) const { return a + gx * (x - xc) + gy * (y - yc); }
};

// The plane of least squares through the blocks' mean differences of their pixels that
// scale, each weighed by their number.
Plane FitPlane(const std::vector<Block>& blocks, int32_t blocks_y, int32_t block_w, int32_t block_h,
               int32_t width, int32_t height) {
  Plane p;
  struct Point {
    double x, y, m, w;
  };
  std::vector<Point> points;
  double sw = 0, sx = 0, sy = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Block& block = blocks[k];
    if (block.kept == 0) continue;
    const int32_t bx = int32_t(k / size_t(blocks_y)), by = int32_t(k % size_t(blocks_y));
    const int32_t x0 = bx * block_w, x1 = std::min(width, x0 + block_w) - 1;
    const int32_t y0 = by * block_h, y1 = std::min(height, y0 + block_h) - 1;
    const Point q{(x0 + x1) / 2.0, (y0 + y1) / 2.0, block.sum_kept / block.kept,
                  double(block.kept)};
    points.push_back(q);
    sw += q.w, sx += q.w * q.x, sy += q.w * q.y;
  }
  if (points.size() < 3 || !(sw > 0)) return p;
  p.xc = sx / sw, p.yc = sy / sw;
  double sxx = 0, syy = 0, sxy = 0, sxm = 0, sym = 0, sm = 0;
  for (const Point& q : points) {
    const double dx = q.x - p.xc, dy = q.y - p.yc;
    sxx += q.w * dx * dx, syy += q.w * dy * dy, sxy += q.w * dx * dy;
    sxm += q.w * dx * q.m, sym += q.w * dy * q.m, sm += q.w * q.m;
  }
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 0)) return p;
  p.a = sm / sw;
  p.gx = (sxm * syy - sym * sxy) / det;
  p.gy = (sym * sxx - sxm * sxy) / det;
  double squares = 0;
  for (const Point& q : points) {
    const double e = q.m - (p.a + p.gx * (q.x - p.xc) + p.gy * (q.y - p.yc));
    squares += q.w * e * e;
  }
  p.residual = std::sqrt(squares / sw);
  p.low = p.high = p.At(0, 0);
  for (const auto& [x, y] : {std::pair{width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
    p.low = std::min(p.low, p.At(x, y));
    p.high = std::max(p.high, p.At(x, y));
  }
  return p;
}

bool IsGradient(const Plane& p, double sigma) {
  const double range = p.high - p.low;
  return range > std::max(kGradientSigmas * sigma, 1.0) && p.residual <= kGradientFit * range;
}

// Where a plane rises, as the frame is shown (the last FITS row at the top): the direction
// of its rise across the frame, to the nearest eighth of a turn.
std::string Towards(double gx, double gy, int32_t width, int32_t height) {
  static const char* const kWays[8] = {"hacia la derecha",   "hacia arriba a la derecha",
                                       "hacia arriba",       "hacia arriba a la izquierda",
                                       "hacia la izquierda", "hacia abajo a la izquierda",
                                       "hacia abajo",        "hacia abajo a la derecha"};
  // By comparisons with tan(22.5°), not an arctangent: the same words on every system.
  const double ax = gx * (width - 1), ay = gy * (height - 1);  // FITS y up
  const double tan_eighth = 0.41421356237309503;
  int sector = 0;
  if (std::fabs(ay) <= tan_eighth * std::fabs(ax)) {
    sector = ax >= 0 ? 0 : 4;
  } else if (std::fabs(ax) <= tan_eighth * std::fabs(ay)) {
    sector = ay > 0 ? 2 : 6;
  } else {
    sector = ay > 0 ? (ax > 0 ? 1 : 3) : (ax > 0 ? 7 : 5);
  }
  return kWays[sector];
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

// The real dark's hot pixels are mostly not the synthetic dark's.
bool HotPixelsElsewhere(const DarkCheckRow& row) {
  return row.hot_real >= kHotMismatchMin && row.recall && *row.recall < kHotRecallMin;
}

// The one sentence that says whether the synthetic dark of t holds, and if not, how.
std::string Verdict(const DarkCheckRow& row, const DarkCheck& check) {
  const double ref = row.predicted_sigma.value_or(row.sigma);
  std::vector<std::string> causes;
  // Hot pixels elsewhere than the master's say more than any figure over the pixels hot in
  // both, which are then few: their scale and those below their prediction go unsaid.
  const bool elsewhere = HotPixelsElsewhere(row);
  if (elsewhere)
    causes.push_back(
        "los píxeles calientes no coinciden con los del master, como en darks de otra cámara o "
        "de otra configuración (de los " +
        std::to_string(row.hot_real) + " del dark real, " + std::to_string(row.hot_both) +
        " lo son también en el sintético, que tiene " + std::to_string(row.hot_synthetic) +
        "; recall " + FixedText(*row.recall, 2) + ")");
  bool rate_differs = false;  // the whole dark current, hot pixels included, is not the master's
  // A gradient's mean is no offset of the whole frame: its plane says where the frame stands.
  const bool offset_off = !row.gradient && std::fabs(row.median_offset) > kOffsetSigmas * ref;
  if (row.gradient) {
    causes.push_back("un gradiente que sube " + FixedText(row.gradient_high - row.gradient_low, 1) +
                     " ADU " + row.gradient_towards + " (de " + Signed(row.gradient_low, 1) +
                     " a " + Signed(row.gradient_high, 1) +
                     " ADU frente a lo previsto): no está en el dark sintético; luz que entra "
                     "o un resplandor");
  }
  const bool sigma_off = row.predicted_sigma && row.sigma > kSigmaFactor * *row.predicted_sigma;
  if (offset_off) {
    std::string text = "todo el fotograma queda " + AgainstPrediction(row.median_offset);
    if (row.predicted_level > 0)
      text += " (" + Signed(100 * row.median_offset / row.predicted_level, 1) +
              " % de la señal de oscuridad prevista)";
    const double implied = row.predicted_level > 0 ? row.median_offset / row.predicted_level : 0;
    if (!row.hot_scale || elsewhere) {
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
  // Predicted at its own temperature: by how much the term took the dark current.
  if (row.temperature_factor) {
    const double d = *row.temperature_delta;
    sentence += "; predicho a " + FixedText(*row.temperature, 2) + " °C, " +
                FixedText(std::fabs(d), 2) + " °C más " + (d < 0 ? "frío" : "caliente") +
                " que el stack: la corriente de oscuridad × " +
                FixedText(*row.temperature_factor, 3);
  }
  // A colder frame has less dark current, a warmer one more: named where the offset goes
  // that way.
  if (!row.temperature_factor && !row.gradient && row.temperature_delta &&
      std::fabs(*row.temperature_delta) >= 0.1 &&
      (*row.temperature_delta > 0) == (row.median_offset > 0) && row.median_offset != 0) {
    const double d = *row.temperature_delta;
    sentence += "; el dark real está " + FixedText(std::fabs(d), 1) + " °C más " +
                (d < 0 ? "frío" : "caliente") + " que el stack (la corriente de oscuridad × " +
                FixedText(std::exp2(d / kDoublingDegrees), 3) +
                " si se duplica cada 6 °C), posible causa";
  }
  // Hot pixels below their prediction are worth a clause of their own unless the whole
  // dark current, said above, takes them down; saturation is always named.
  if (!elsewhere && row.hot_below >= kHotBelowMin && (row.hot_saturate || !rate_differs)) {
    sentence += "; " + std::to_string(row.hot_below) +
                " píxeles calientes quedan por debajo de lo previsto";
    if (row.hot_saturate) {
      sentence += ": se saturan en torno a " + FixedText(*row.hot_below_value, 0) + " ADU";
    } else if (row.hot_below_value) {
      sentence += " (mediana del real " + FixedText(*row.hot_below_value, 0) + " ADU)";
    }
  } else if (!elsewhere && row.hot_scale && std::fabs(*row.hot_scale - 1) > kHotScaleTolerance &&
             !offset_off) {
    sentence += "; los píxeles calientes dan × " + FixedText(*row.hot_scale, 2) + " de lo previsto";
  }
  return sentence + ".";
}

// The comparison of the real darks, one after another, with what the passes over a frame
// share: the masters' columns, the stack's noise, the blocks of the frame and the counts.
class DarkChecker {
 public:
  // Raises a failure when the masters do not exist at the state's size.
  DarkChecker(const CalibrationState& state, const CalibrationInputs& stack,
              const TemperatureTerm* temperature, const PixelDigests* known);
  // One real dark: a row of the check, or a line of its skipped files.
  void Compare(const std::string& path);
  // The rows in order of exposure, the fitted line, the pixels that do not scale.
  DarkCheck Finish();

 private:
  void MeasureThermal();
  void TakeNoise(const CalibrationInputs& stack, const PixelDigests* known);
  // The real dark read and fit to compare; false, with the reason told, when it is not.
  bool Admit(const std::string& path, DarkCheckRow& row);
  void FirstPass(DarkCheckRow& row);
  void Judge(DarkCheckRow& row, double sigma, const Plane* gradient);
  double SigmaAroundGradient(const DarkCheckRow& row, const Plane& plane);
  void FindZone(DarkCheckRow& row, double sigma);
  void CountHot(DarkCheckRow& row, double sigma);
  // What one thread of a pass works with: the masters' values of one column (and the
  // thermal and bias values of the synthetic dark, each pixel's own temperature factor taken
  // in), and its share of the pass's counts and lists. Each thread takes whole columns of
  // blocks, so every block's sums run in the order of a single thread; the shares are added
  // up, the lists joined in the order of the columns, once every thread has ended.
  struct Lane {
    std::vector<double> bias_column, thermal_column;
    std::vector<double> factors, scaled, shifts, shifted;
    const double* t = nullptr;   // the thermal master's column
    const double* ts = nullptr;  // the synthetic dark's thermal values
    const double* bs = nullptr;  // and its bias values
    std::vector<uint64_t> counts, ordinary_counts;
    std::vector<double> level_sample, ratios, below_values;
    DarkClamps clamps;
    int64_t diff_sum = 0;
    uint64_t non_scaling = 0, non_scaling_hot = 0;
    std::vector<uint32_t> bins, ordinary;  // a column's (DifferenceBins)
    std::vector<uint8_t> hot;              // a column's hot pixels, a byte each (HotBits)
    std::vector<int32_t> marks;            // the rows of a block that need the whole judgement
  };
  // A block's sums of whole-number differences, of all its pixels and of those that do not
  // scale (JudgePlain).
  struct PlainSums {
    int64_t all = 0, off = 0;
  };
  // The columns of lane x of the dark being judged.
  void MasterColumns(Lane& lane, int32_t x);
  // work(lane, x0, x1) over the frame's columns, split by whole columns of blocks over the
  // lanes (one lane when a pixel's own temperature factor is asked for of the front end).
  template <typename Work>
  void OnLanes(const Work& work);
  // The second pass over columns [x0, x1): with a gradient's plane taken away, or without.
  void JudgeAroundPlane(Lane& lane, int32_t x0, int32_t x1, DarkCheckRow& row, double sigma,
                        const Plane& plane);
  void JudgePlain(Lane& lane, int32_t x0, int32_t x1, DarkCheckRow& row, double sigma);
  double SampleLevel();

  const CalibrationState& state_;
  const TemperatureTerm* temperature_;
  const MasterGrid& bias_;
  const MasterGrid& thermal_;
  const int32_t width_, height_;
  const size_t count_;
  DarkCheck check_;
  // The bias values serve the thermal ones when the thermal master was taken against this
  // bias.
  bool shared_ = false;
  double thermal_mean_ = 0;
  // The dark being judged at another temperature, pixel by pixel: its temperature and the
  // frame's factor (in its scale).
  bool per_pixel_ = false;
  // The hot pixels of the dark being judged are found in the first pass (at hot_bits_).
  bool hot_known_ = false;
  double real_temperature_ = 0;
  double frame_factor_ = 1;
  StackNoise noise_;
  std::vector<FileId> stacked_;
  // One bit a pixel, column after column, each column in whole bytes (column_bytes_) so that
  // the threads of a pass never share one (bit y % 8 of byte x * column_bytes_ + y / 8), in
  // large buffers: fresh memory is dear to touch. flagged_: does not scale in some dark;
  // off_bits_: in the dark being judged; hot_bits_: hot in the synthetic or the real dark
  // being judged, when the first pass finds them.
  size_t column_bytes_ = 0;
  LargeBuffer<uint8_t> flagged_, off_bits_, hot_bits_;
  std::vector<uint64_t> counts_, ordinary_counts_, folded_;
  LargeBuffer<uint16_t> synthetic_;  // [x * height + y]: the synthetic dark being judged
  std::vector<double> level_sample_, ratios_, below_values_;
  // The master bias at the pixels of the dark level's sample (every stride-th pixel).
  std::vector<double> sample_bias_;
  std::vector<Lane> lanes_;
  int32_t block_w_ = 0, block_h_ = 0, blocks_x_ = 0, blocks_y_ = 0;
  std::vector<Block> blocks_;
  std::vector<PlainSums> plain_sums_;
  std::unique_ptr<TPlaca> frame_;
  DarkClamps clamps_;
};

DarkChecker::DarkChecker(const CalibrationState& state, const CalibrationInputs& stack,
                         const TemperatureTerm* temperature, const PixelDigests* known)
    : state_(state),
      temperature_(temperature != nullptr && temperature->factor ? temperature : nullptr),
      bias_(state.BiasMaster),
      thermal_(state.ThermalMaster),
      width_(state.LastX + 1),
      height_(state.LastY + 1),
      count_(size_t(std::max(width_, 0)) * size_t(std::max(height_, 0))) {
  if (state.LastX < 0 || state.LastY < 0 || bias_.Width() != width_ || bias_.Height() != height_ ||
      thermal_.Width() != width_ || thermal_.Height() != height_) {
    throw Exception(
        "Faltan el Master Bias o el Master Térmico del tamaño actual: ejecuta Master Bias y "
        "Master Térmico primero");
  }
  if (!(state.DarkExposure > 0) || !std::isfinite(state.DarkExposure))
    throw Exception("La exposición de los darks del master es " + FixedText(state.DarkExposure, 2) +
                    " s: no hay escala para comparar darks reales");
  check_.width = width_;
  check_.height = height_;
  check_.stack_exposure = state.DarkExposure;
  check_.bias_frames = stack.bias.size();
  check_.dark_frames = stack.darks.size();
  if (temperature_ != nullptr) {
    check_.temperature_basis = temperature_->basis;
    check_.model = temperature_->model;
  }

  shared_ = thermal_.BasedOn(bias_);
  // The thermal master's figures and the bias at the dark level's sample, beside the stack's
  // noise, which reads frames of the stack: neither needs the other.
  const size_t stride = std::max<size_t>(1, (count_ + kMasterSample - 1) / kMasterSample);
  auto masters = [&] {
    MeasureThermal();
    for (size_t i = 0; i < count_; i += stride)
      sample_bias_.push_back(bias_.At(int32_t(i / size_t(height_)), int32_t(i % size_t(height_))));
  };
  OnThreads(Workers() > 1 ? 2 : 1, [&](size_t k) {
    if (k == 0) {
      TakeNoise(stack, known);
      if (Workers() < 2) masters();
    } else {
      masters();
    }
  });

  for (const std::string& path : stack.darks) {
    FileId id;
    if (GetFileId(path, id)) stacked_.push_back(id);
  }
  column_bytes_ = (size_t(height_) + 7) / 8;
  const size_t bitmap = size_t(width_) * column_bytes_;
  flagged_.Resize(bitmap);
  std::memset(flagged_.data(), 0, bitmap);
  off_bits_.Resize(bitmap);
  hot_bits_.Resize(bitmap);
  counts_.assign(kDiffBins, 0);
  ordinary_counts_.assign(kDiffBins, 0);
  folded_.assign(65536, 0);
  synthetic_.Resize(count_);
  block_w_ = std::max(kMinBlockSide, (width_ + kBlocksPerSide - 1) / kBlocksPerSide);
  block_h_ = std::max(kMinBlockSide, (height_ + kBlocksPerSide - 1) / kBlocksPerSide);
  blocks_x_ = (width_ + block_w_ - 1) / block_w_;
  blocks_y_ = (height_ + block_h_ - 1) / block_h_;
  blocks_.resize(size_t(blocks_x_) * size_t(blocks_y_));
  plain_sums_.resize(blocks_.size());
  lanes_.resize(
      std::max<size_t>(1, WorkerPieces(size_t(blocks_x_), size_t(block_w_) * size_t(height_))));
  for (Lane& lane : lanes_) {
    lane.bias_column.resize(size_t(height_));
    lane.thermal_column.resize(size_t(height_));
    if (temperature_ != nullptr && temperature_->column) {
      for (std::vector<double>* v : {&lane.factors, &lane.scaled, &lane.shifts, &lane.shifted})
        v->resize(size_t(height_));
    }
    lane.counts.resize(kCountCopies * kDiffBins);
    lane.bins.resize(size_t(height_));
    lane.hot.assign(8 * column_bytes_, 0);
    lane.ordinary.resize(size_t(height_));
    lane.ordinary_counts.resize(kCountCopies * kDiffBins);
  }
  frame_ = std::make_unique<TPlaca>(nullptr);
}

void DarkChecker::MasterColumns(Lane& lane, int32_t x) {
  bias_.Values(x, 0, lane.bias_column.size(), lane.bias_column.data());
  thermal_.Values(x, 0, lane.thermal_column.size(), lane.thermal_column.data(),
                  shared_ ? lane.bias_column.data() : nullptr);
  lane.t = lane.ts = lane.thermal_column.data();
  lane.bs = lane.bias_column.data();
  if (per_pixel_) {
    temperature_->column(*check_.stack_temperature, real_temperature_, x, size_t(height_),
                         lane.factors.data(), lane.shifts.data());
    for (size_t y = 0; y < size_t(height_); ++y) {
      lane.scaled[y] = lane.t[y] * (lane.factors[y] / frame_factor_);
      lane.shifted[y] = lane.bs[y] + lane.shifts[y];
    }
    lane.ts = lane.scaled.data();
    lane.bs = lane.shifted.data();
  }
}

template <typename Work>
void DarkChecker::OnLanes(const Work& work) {
  const size_t pieces = per_pixel_ ? 1 : lanes_.size();
  OnThreads(pieces, [&](size_t k) {
    const int32_t bx0 = int32_t(PieceBegin(size_t(blocks_x_), pieces, k));
    const int32_t bx1 = int32_t(PieceBegin(size_t(blocks_x_), pieces, k + 1));
    work(lanes_[k], bx0 * block_w_, std::min(width_, bx1 * block_w_));
  });
}

// The thermal master's median (from a regular sample, as the report takes it) and mean.
void DarkChecker::MeasureThermal() {
  double thermal_sum = 0;
  const size_t stride = std::max<size_t>(1, (count_ + kMasterSample - 1) / kMasterSample);
  std::vector<double> column(static_cast<size_t>(height_));
  std::vector<double> sample;
  sample.reserve(count_ / stride + 1);
  for (int32_t x = 0; x < width_; ++x) {
    thermal_.Values(x, 0, column.size(), column.data());
    const size_t start = size_t(x) * size_t(height_);
    for (size_t i = (start + stride - 1) / stride * stride; i < start + size_t(height_);
         i += stride)
      sample.push_back(column[i - start]);
    for (const double v : column) thermal_sum += v;
  }
  check_.thermal_median = RobustOfValues(sample).median;
  check_.thermal_rate = check_.thermal_median / state_.DarkExposure;
  thermal_mean_ = thermal_sum / double(count_);
}

// One frame's noise, the gain and the frames given twice, from the stack.
void DarkChecker::TakeNoise(const CalibrationInputs& stack, const PixelDigests* known) {
  noise_ = MeasureStackNoise(state_, stack, known);
  check_.stack_temperature = noise_.dark_temperature;
  check_.bias_noise = noise_.bias_noise;
  check_.dark_noise = noise_.dark_noise;
  check_.gain = noise_.gain;
  check_.gain_error = noise_.gain_error;
  check_.header_gain = noise_.header_gain;
  check_.header_gain_keyword = noise_.header_gain_keyword;
  check_.used_gain = noise_.used_gain;
  check_.used_gain_source = noise_.used_gain_source;
  check_.bias_noise_from_gain = noise_.bias_noise_from_gain;
  for (const Duplicate& d : noise_.bias_duplicates)
    check_.duplicates.push_back(DuplicateText(d, stack.bias));
  for (const Duplicate& d : noise_.dark_duplicates)
    check_.duplicates.push_back(DuplicateText(d, stack.darks));
}

bool DarkChecker::Admit(const std::string& path, DarkCheckRow& row) {
  auto skip = [&](const std::string& why) {
    check_.skipped.push_back(path + ": " + why);
    return false;
  };
  try {
    if (!frame_->LoadFits(path)) return skip("no se puede leer (" + frame_->LastError + ")");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return skip("no se puede leer (" + MessageText(e.what()) + ")");
  }
  if (int32_t{frame_->Width()} != width_ || int32_t{frame_->Height()} != height_) {
    return skip("mide " + std::to_string(frame_->Width()) + " × " +
                std::to_string(frame_->Height()) + " píxeles; los masters, " +
                std::to_string(width_) + " × " + std::to_string(height_));
  }
  row.file = path;
  std::optional<double> exposure;
  std::string keyword;
  ReadHeaderPair(*frame_, kExposureKeys, exposure, keyword);
  if (!exposure || !std::isfinite(*exposure) || *exposure < 0)
    return skip("sin exposición válida (EXPTIME o EXPOSURE)");
  row.exposure = *exposure;
  ReadHeaderPair(*frame_, kTemperatureKeys, row.temperature, keyword);
  if (check_.stack_temperature) {
    if (!row.temperature) return skip("sin temperatura (TEMPERAT o CCD-TEMP)");
    row.temperature_delta = *row.temperature - *check_.stack_temperature;
    if (temperature_ == nullptr && std::fabs(*row.temperature_delta) > kCheckTemperatureTolerance) {
      return skip("a " + FixedText(*row.temperature, 2) + " °C, a más de " +
                  FixedText(kCheckTemperatureTolerance, 0) + " °C de los darks del master (" +
                  FixedText(*check_.stack_temperature, 2) + " °C)");
    }
  }
  FileId id;
  if (GetFileId(path, id) && std::any_of(stacked_.begin(), stacked_.end(), [&](const FileId& s) {
        return s.device == id.device && s.index == id.index;
      })) {
    return skip("es uno de los darks del master: no es una comprobación independiente");
  }
  return true;
}

// The rows of one column's block that need the whole judgement (marks[i] = 1): those whose
// difference exceeds floor_limit or that are hot in either frame; the sum of the whole-number
// differences real - synthetic, and the count of rows marked. n is at most a block's height
// (4096 rows), so 32-bit sums hold.
CALIBRELLA_CLONES_AVX2 int32_t MarkRows(const uint16_t* __restrict real,
                                        const uint16_t* __restrict synthetic,
                                        const double* __restrict ts, const double* __restrict bs,
                                        size_t n, double offset, double floor_limit, double r,
                                        double median, double level, double threshold,
                                        int32_t* __restrict marks, int32_t& marked) {
  int32_t sum = 0, count = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = int32_t(real[i]) - int32_t(synthetic[i]);
    const double d = double(k) - offset;
    const double excess_predicted = r * (ts[i] - median);
    const double excess_real = double(real[i]) - bs[i] - level;
    const int32_t mark = int32_t(!(std::fabs(d) <= floor_limit)) |
                         int32_t(excess_predicted > threshold) | int32_t(excess_real > threshold);
    marks[i] = mark;
    count += mark;
    sum += k;
  }
  marked = count;
  return sum;
}

// Whether each pixel of a column is hot in the synthetic dark or in the real one (1), as the
// second pass judges them.
CALIBRELLA_CLONES_AVX2 void HotBits(const uint16_t* __restrict real, const double* __restrict ts,
                                    const double* __restrict bs, size_t n, double r, double median,
                                    double level, double threshold, uint8_t* __restrict bits) {
  for (size_t i = 0; i < n; ++i) {
    const double excess_predicted = r * (ts[i] - median);
    const double excess_real = double(real[i]) - bs[i] - level;
    bits[i] = uint8_t(int(excess_predicted > threshold) | int(excess_real > threshold));
  }
}

// Bytes, each 0 or 1, as bits (bit i % 8 of bits[i / 8]), and back, eight at a time: the
// bytes run to a whole number of eights (those beyond the pixels held at 0).
void PackBits(const uint8_t* bytes, size_t groups, uint8_t* bits) {
  for (size_t j = 0; j < groups; ++j) {
    const uint8_t* g = bytes + 8 * j;
    bits[j] = uint8_t(g[0] | g[1] << 1 | g[2] << 2 | g[3] << 3 | g[4] << 4 | g[5] << 5 | g[6] << 6 |
                      g[7] << 7);
  }
}
struct BitSpread {
  uint8_t bytes[256][8];
  BitSpread() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) bytes[b][k] = uint8_t((b >> k) & 1);
  }
};
void UnpackBits(const uint8_t* bits, size_t groups, uint8_t* bytes) {
  static const BitSpread spread;
  for (size_t j = 0; j < groups; ++j) std::memcpy(bytes + 8 * j, spread.bytes[bits[j]], 8);
}

// MarkRows with the hot pixels already known (HotBits).
CALIBRELLA_CLONES_AVX2 int32_t MarkRowsByBits(const uint16_t* __restrict real,
                                              const uint16_t* __restrict synthetic,
                                              const uint8_t* __restrict bits, size_t n,
                                              double offset, double floor_limit,
                                              int32_t* __restrict marks, int32_t& marked) {
  int32_t sum = 0, count = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = int32_t(real[i]) - int32_t(synthetic[i]);
    const double d = double(k) - offset;
    const int32_t mark = int32_t(!(std::fabs(d) <= floor_limit)) | int32_t(bits[i] != 0);
    marks[i] = mark;
    count += mark;
    sum += k;
  }
  marked = count;
  return sum;
}

// The differences real - synthetic of a column, offset into the histogram's bins, and whether
// each pixel is an ordinary one (its thermal value within window of center).
CALIBRELLA_CLONES_AVX2 int64_t DifferenceBins(const uint16_t* __restrict real,
                                              const uint16_t* __restrict synthetic,
                                              const double* __restrict t, size_t n, double center,
                                              double window, uint32_t* __restrict bins,
                                              uint32_t* __restrict ordinary) {
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t d = int32_t(real[i]) - int32_t(synthetic[i]);
    bins[i] = uint32_t(d + kDiffOffset);
    ordinary[i] = uint32_t(std::fabs(t[i] - center) <= window);
    sum += d;
  }
  return sum;
}

// First pass: the synthetic dark, the difference's histogram (of every pixel, and of the
// ordinary ones) and a sample of the measured dark level.
void DarkChecker::FirstPass(DarkCheckRow& row) {
  const double r = row.scale;
  const size_t h = size_t(height_);
  const size_t stride = std::max<size_t>(1, (count_ + kMasterSample - 1) / kMasterSample);
  const double center = noise_.ordinary_center, window = noise_.ordinary_window;
  OnLanes([&](Lane& lane, int32_t x0, int32_t x1) {
    std::fill(lane.counts.begin(), lane.counts.end(), 0);
    std::fill(lane.ordinary_counts.begin(), lane.ordinary_counts.end(), 0);
    lane.level_sample.clear();
    lane.clamps = DarkClamps{};
    uint64_t* counts = lane.counts.data();
    uint64_t* ordinary = lane.ordinary_counts.data();
    int64_t diff_sum = 0;
    for (int32_t x = x0; x < x1; ++x) {
      const uint16_t* real = frame_->Image.Column(uint16_t(x));
      uint16_t* synthetic = synthetic_.data() + size_t(x) * h;
      MasterColumns(lane, x);
      DarkColumn(lane.ts, lane.bs, r, h, synthetic, lane.clamps);
      if (hot_known_) {
        HotBits(real, lane.ts, lane.bs, h, r, check_.thermal_median, row.measured_level,
                row.hot_threshold, lane.hot.data());
        PackBits(lane.hot.data(), column_bytes_, hot_bits_.data() + size_t(x) * column_bytes_);
      }
      diff_sum += DifferenceBins(real, synthetic, lane.t, h, center, window, lane.bins.data(),
                                 lane.ordinary.data());
      // Four rows at a time, each into its own copy of the histograms: the differences of
      // neighbouring pixels often fall in one bin, and an increment waits for the last one.
      const uint32_t* bins = lane.bins.data();
      const uint32_t* ordinary_rows = lane.ordinary.data();
      size_t y = 0;
      for (; y + kCountCopies <= h; y += kCountCopies) {
        for (size_t c = 0; c < kCountCopies; ++c) {
          ++counts[c * kDiffBins + bins[y + c]];
          ordinary[c * kDiffBins + bins[y + c]] += ordinary_rows[y + c];
        }
      }
      for (; y < h; ++y) {
        ++counts[bins[y]];
        ordinary[bins[y]] += ordinary_rows[y];
      }
      if (hot_known_) continue;
      const size_t start = size_t(x) * h;
      for (size_t i = (start + stride - 1) / stride * stride; i < start + h; i += stride)
        lane.level_sample.push_back(double(real[i - start]) - lane.bs[i - start]);
    }
    lane.diff_sum = diff_sum;
  });
  std::fill(counts_.begin(), counts_.end(), 0);
  std::fill(ordinary_counts_.begin(), ordinary_counts_.end(), 0);
  level_sample_.clear();
  int64_t diff_sum = 0;
  for (const Lane& lane : lanes_) {
    if (per_pixel_ && &lane != &lanes_[0]) break;
    for (size_t c = 0; c < kCountCopies; ++c) {
      for (size_t i = 0; i < kDiffBins; ++i) {
        counts_[i] += lane.counts[c * kDiffBins + i];
        ordinary_counts_[i] += lane.ordinary_counts[c * kDiffBins + i];
      }
    }
    level_sample_.insert(level_sample_.end(), lane.level_sample.begin(), lane.level_sample.end());
    diff_sum += lane.diff_sum;
    clamps_.low += lane.clamps.low;
    clamps_.high += lane.clamps.high;
  }
  row.synthetic_clamped = clamps_.low + clamps_.high;
  const RobustCenter center_offset =
      RobustFromCounts(counts_.data(), kDiffBins, -double(kDiffOffset));
  row.median_offset = center_offset.median;
  row.sigma = ClippedSigma(ordinary_counts_.data(), kDiffBins);
  row.mean_offset = double(diff_sum) / double(count_);
  const double predicted_mean = r * thermal_mean_;
  if (predicted_mean > 0) row.offset_share = row.mean_offset / predicted_mean;
  std::fill(folded_.begin(), folded_.end(), 0);
  for (size_t i = 0; i < kDiffBins; ++i)
    folded_[size_t(std::abs(int32_t(i) - kDiffOffset))] += counts_[i];
  row.median_abs = RobustFromCounts(folded_.data(), folded_.size(), 0).median;
  if (!hot_known_) row.measured_level = RobustOfValues(level_sample_).median;
}

// The measured dark level before the first pass, from the same sample of real - master bias.
double DarkChecker::SampleLevel() {
  const size_t stride = std::max<size_t>(1, (count_ + kMasterSample - 1) / kMasterSample);
  level_sample_.clear();
  for (size_t j = 0; j < sample_bias_.size(); ++j) {
    const size_t i = j * stride;
    const uint16_t* real = frame_->Image.Column(uint16_t(i / size_t(height_)));
    level_sample_.push_back(double(real[i % size_t(height_)]) - sample_bias_[j]);
  }
  return RobustOfValues(level_sample_).median;
}

// The pixels of columns [x0, x1) judged around a gradient's plane, block after block of each
// column: the block's figures are held while its rows are seen, in the order of the rows.
void DarkChecker::JudgeAroundPlane(Lane& lane, int32_t x0, int32_t x1, DarkCheckRow& row,
                                   double sigma, const Plane& plane) {
  const double r = row.scale;
  const double median = check_.thermal_median, level = row.measured_level;
  const double offset = row.median_offset, threshold = row.hot_threshold;
  // A pixel's limit is never below that of a pixel without a shot noise of its own (its
  // excess variance is max(0, excess) / gain x (1 + r x the darks' mean variance), not
  // negative for a positive gain): a difference within that limit needs no square root.
  const bool floor_holds = noise_.used_gain > 0 && !(1 + r * noise_.dark_mean_var < 0);
  const double floor_limit =
      kNonScalingSigmas * std::sqrt(sigma * sigma + noise_.ExcessVariance(r, 0.0));
  const size_t h = size_t(height_);
  for (int32_t x = x0; x < x1; ++x) {
    const uint16_t* real = frame_->Image.Column(uint16_t(x));
    const uint16_t* synthetic = synthetic_.data() + size_t(x) * h;
    MasterColumns(lane, x);
    const double* ts = lane.ts;
    const double* bs = lane.bs;
    Block* block_column = blocks_.data() + size_t(x / block_w_) * size_t(blocks_y_);
    uint8_t* off_bits = off_bits_.data() + size_t(x) * column_bytes_;
    std::memset(off_bits, 0, column_bytes_);
    for (int32_t by = 0; by < blocks_y_; ++by) {
      Block block = block_column[by];
      const int32_t y1 = std::min(height_, (by + 1) * block_h_);
      for (int32_t y = by * block_h_; y < y1; ++y) {
        const double ramp = plane.At(x, y);
        const double excess_predicted = r * (ts[y] - median);
        const double excess_real = double(real[y]) - bs[y] - level - ramp;
        const double d = double(int32_t(real[y]) - int32_t(synthetic[y])) - offset - ramp;
        // A pixel's own shot noise beyond the ordinary pixel's, in the real frame and
        // (scaled) in the darks' mean.
        const bool off =
            !(floor_holds && std::fabs(d) <= floor_limit) &&
            std::fabs(d) > kNonScalingSigmas * std::sqrt(sigma * sigma + noise_.ExcessVariance(
                                                                             r, excess_predicted));
        const bool hot_synthetic = excess_predicted > threshold;
        const bool hot_real = excess_real > threshold;
        off_bits[y / 8] |= uint8_t(off << (y % 8));
        // The scale of hot pixels is taken over those hot in both frames: chosen on the
        // synthetic value alone, the pixels that the master's noise lifted over the
        // threshold would pull it below 1.
        if (hot_synthetic && hot_real) [[unlikely]]
          lane.ratios.push_back(excess_real / excess_predicted);
        if (off) [[unlikely]] {
          ++lane.non_scaling;
          lane.non_scaling_hot += hot_synthetic;
          if (hot_synthetic && hot_real && d < 0) lane.below_values.push_back(real[y]);
        }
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
      block_column[by] = block;
    }
  }
}

// JudgeColumns without a gradient, with less work for the pixels that are neither hot nor
// near their limit (most of them). Each difference real - synthetic - median is then a
// multiple of a half below 2^18, and a block's partial sums of them stay below 2^42 (a block
// holds at most 4096 x 4096 pixels): every sum is exact, in any order, and equals the sum of
// the whole-number differences less the count times the median, formed at the end.
void DarkChecker::JudgePlain(Lane& lane, int32_t x0, int32_t x1, DarkCheckRow& row, double sigma) {
  const double r = row.scale;
  const double median = check_.thermal_median, level = row.measured_level;
  const double offset = row.median_offset, threshold = row.hot_threshold;
  const bool floor_holds = noise_.used_gain > 0 && !(1 + r * noise_.dark_mean_var < 0);
  const double floor_limit =
      floor_holds ? kNonScalingSigmas * std::sqrt(sigma * sigma + noise_.ExcessVariance(r, 0.0))
                  : -1;
  const size_t h = size_t(height_);
  std::vector<int32_t>& marks = lane.marks;
  marks.resize(size_t(block_h_));
  for (int32_t x = x0; x < x1; ++x) {
    const uint16_t* real = frame_->Image.Column(uint16_t(x));
    const uint16_t* synthetic = synthetic_.data() + size_t(x) * h;
    // With the hot pixels found in the first pass (their bits in flags), the masters'
    // values are formed only for the pixels that need the whole judgement.
    const double* ts = nullptr;
    const double* bs = nullptr;
    if (!hot_known_) {
      MasterColumns(lane, x);
      ts = lane.ts;
      bs = lane.bs;
    }
    const size_t first_block = size_t(x / block_w_) * size_t(blocks_y_);
    uint8_t* off_bits = off_bits_.data() + size_t(x) * column_bytes_;
    std::memset(off_bits, 0, column_bytes_);
    if (hot_known_)
      UnpackBits(hot_bits_.data() + size_t(x) * column_bytes_, column_bytes_, lane.hot.data());
    for (int32_t by = 0; by < blocks_y_; ++by) {
      const int32_t y0 = by * block_h_, y1 = std::min(height_, y0 + block_h_);
      int32_t special = 0;
      const int32_t sum =
          hot_known_
              ? MarkRowsByBits(real + y0, synthetic + y0, lane.hot.data() + y0, size_t(y1 - y0),
                               offset, floor_limit, marks.data(), special)
              : MarkRows(real + y0, synthetic + y0, ts + y0, bs + y0, size_t(y1 - y0), offset,
                         floor_limit, r, median, level, threshold, marks.data(), special);
      Block& block = blocks_[first_block + size_t(by)];
      PlainSums& sums = plain_sums_[first_block + size_t(by)];
      block.all += uint32_t(y1 - y0);
      sums.all += sum;
      if (special == 0) continue;
      for (int32_t y = y0; y < y1; ++y) {
        if (!marks[size_t(y - y0)]) continue;
        const int32_t k = int32_t(real[y]) - int32_t(synthetic[y]);
        const double d = double(k) - offset;
        const double t = hot_known_ ? thermal_.At(x, y) : ts[y];
        const double b = hot_known_ ? bias_.At(x, y) : bs[y];
        const double excess_predicted = r * (t - median);
        const double excess_real = double(real[y]) - b - level;
        const bool off = std::fabs(d) >
                         kNonScalingSigmas *
                             std::sqrt(sigma * sigma + noise_.ExcessVariance(r, excess_predicted));
        const bool hot_synthetic = excess_predicted > threshold;
        const bool hot_real = excess_real > threshold;
        if (hot_synthetic && hot_real) lane.ratios.push_back(excess_real / excess_predicted);
        if (off) {
          off_bits[y / 8] |= uint8_t(1u << (y % 8));
          ++lane.non_scaling;
          lane.non_scaling_hot += hot_synthetic;
          if (hot_synthetic && hot_real && d < 0) lane.below_values.push_back(real[y]);
          ++block.non_scaling;
          sums.off += k;
        }
        block.hot_synthetic += hot_synthetic;
        block.hot_real += hot_real;
        block.hot_both += hot_synthetic && hot_real;
      }
    }
  }
}

// Second pass: hot pixels, pixels that do not scale, and the blocks, each difference taken
// from the frame's median difference, or from the plane of a gradient once one was found.
void DarkChecker::Judge(DarkCheckRow& row, double sigma, const Plane* gradient) {
  for (Block& cell : blocks_) cell = Block{};
  for (PlainSums& sums : plain_sums_) sums = PlainSums{};
  OnLanes([&](Lane& lane, int32_t x0, int32_t x1) {
    lane.ratios.clear();
    lane.below_values.clear();
    lane.non_scaling = lane.non_scaling_hot = 0;
    if (gradient != nullptr) {
      JudgeAroundPlane(lane, x0, x1, row, sigma, *gradient);
    } else {
      JudgePlain(lane, x0, x1, row, sigma);
    }
  });
  if (gradient == nullptr) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      Block& block = blocks_[i];
      const PlainSums& sums = plain_sums_[i];
      block.kept = block.all - block.non_scaling;
      block.sum_all = double(sums.all) - double(block.all) * row.median_offset;
      block.sum_kept = double(sums.all - sums.off) - double(block.kept) * row.median_offset;
    }
  }
  ratios_.clear();
  below_values_.clear();
  row.non_scaling = row.non_scaling_hot = 0;
  for (const Lane& lane : lanes_) {
    if (per_pixel_ && &lane != &lanes_[0]) break;
    ratios_.insert(ratios_.end(), lane.ratios.begin(), lane.ratios.end());
    below_values_.insert(below_values_.end(), lane.below_values.begin(), lane.below_values.end());
    row.non_scaling += lane.non_scaling;
    row.non_scaling_hot += lane.non_scaling_hot;
  }
}

// The spread of the ordinary pixels' difference once the gradient is taken away: what noise
// and the rest give.
double DarkChecker::SigmaAroundGradient(const DarkCheckRow& row, const Plane& plane) {
  const size_t h = size_t(height_);
  OnLanes([&](Lane& lane, int32_t x0, int32_t x1) {
    std::fill(lane.ordinary_counts.begin(), lane.ordinary_counts.end(), 0);
    for (int32_t x = x0; x < x1; ++x) {
      const uint16_t* real = frame_->Image.Column(uint16_t(x));
      const uint16_t* synthetic = synthetic_.data() + size_t(x) * h;
      MasterColumns(lane, x);
      for (int32_t y = 0; y < height_; ++y) {
        if (!(std::fabs(lane.t[y] - noise_.ordinary_center) <= noise_.ordinary_window)) continue;
        const double d =
            double(int32_t(real[y]) - int32_t(synthetic[y])) - row.median_offset - plane.At(x, y);
        ++lane.ordinary_counts[size_t(
            std::clamp(std::round(d) + kDiffOffset, 0.0, double(kDiffBins - 1)))];
      }
    }
  });
  std::fill(ordinary_counts_.begin(), ordinary_counts_.end(), 0);
  for (const Lane& lane : lanes_) {
    if (per_pixel_ && &lane != &lanes_[0]) break;
    for (size_t i = 0; i < kDiffBins; ++i) ordinary_counts_[i] += lane.ordinary_counts[i];
  }
  return ClippedSigma(ordinary_counts_.data(), kDiffBins);
}

// Blocks whose difference stands out, and the box around them.
void DarkChecker::FindZone(DarkCheckRow& row, double sigma) {
  row.blocks = uint32_t(blocks_.size());
  double zone_sum = 0;
  uint64_t zone_pixels = 0;
  for (int32_t bx = 0; bx < blocks_x_; ++bx) {
    for (int32_t by = 0; by < blocks_y_; ++by) {
      const Block& block = blocks_[size_t(bx) * size_t(blocks_y_) + size_t(by)];
      if (!BlockOff(block, sigma)) continue;
      const int32_t x0 = bx * block_w_, x1 = std::min(width_, x0 + block_w_) - 1;
      const int32_t y0 = ShownY(std::min(height_, (by + 1) * block_h_) - 1, height_);
      const int32_t y1 = ShownY(by * block_h_, height_);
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
}

// Hot pixels are compared outside the zones that stand out (a glow makes every pixel of its
// zone look hot in the real dark), unless the whole frame does.
void DarkChecker::CountHot(DarkCheckRow& row, double sigma) {
  const bool all_off = row.blocks_off == row.blocks;
  for (const Block& block : blocks_) {
    if (!all_off && BlockOff(block, sigma)) continue;
    row.hot_synthetic += block.hot_synthetic;
    row.hot_real += block.hot_real;
    row.hot_both += block.hot_both;
  }
  if (row.hot_real > 0) row.recall = double(row.hot_both) / double(row.hot_real);
  if (row.hot_synthetic > 0) row.precision = double(row.hot_both) / double(row.hot_synthetic);
  if (!ratios_.empty()) row.hot_scale = RobustOfValues(ratios_).median;
}

void DarkChecker::Compare(const std::string& path) {
  DarkCheckRow row;
  per_pixel_ = false;
  if (!Admit(path, row)) return;
  double r = ExtendedDivide(row.exposure, state_.DarkExposure);
  // At another temperature the whole dark signal is the thermal master's times the term's
  // factor: the synthetic dark, the predicted level and the noise all follow that scale.
  if (temperature_ != nullptr && row.temperature_delta && *row.temperature_delta != 0) {
    const double factor = temperature_->factor(*row.temperature_delta);
    if (!(factor > 0) || !std::isfinite(factor)) {
      check_.skipped.push_back(path + ": a " + FixedText(*row.temperature, 2) +
                               " °C, sin factor de temperatura (" + temperature_->basis + ")");
      return;
    }
    row.temperature_factor = factor;
    r *= factor;
    per_pixel_ = bool(temperature_->column);
    real_temperature_ = *row.temperature;
    frame_factor_ = factor;
  }
  row.scale = r;
  row.predicted_level = r * check_.thermal_median;
  if (noise_.Known()) {
    const double frame_var = noise_.FrameVariance(r);
    const double master_var = noise_.SyntheticVariance(r);
    row.frame_noise = std::sqrt(frame_var);
    row.master_noise = std::sqrt(master_var);
    row.predicted_sigma = std::sqrt(frame_var + master_var);
  }
  // With the stack's noise known, the hot threshold and the dark level do not wait for the
  // first pass, which then finds the hot pixels as well.
  hot_known_ = !per_pixel_ && row.frame_noise.has_value();
  if (hot_known_) {
    row.measured_level = SampleLevel();
    row.hot_threshold = kNonScalingSigmas * *row.frame_noise;
  }
  clamps_ = DarkClamps{};
  FirstPass(row);

  const double predicted = row.predicted_sigma.value_or(row.sigma);
  double sigma = std::max(row.sigma, 0.5);  // whole numbers: never below half a count
  row.hot_threshold = kNonScalingSigmas * (row.frame_noise ? *row.frame_noise : sigma);

  Judge(row, sigma, nullptr);
  const Plane plane = FitPlane(blocks_, blocks_y_, block_w_, block_h_, width_, height_);
  if (IsGradient(plane, predicted)) {
    // Taken away, the gradient leaves the spread that noise and the rest give; the pass is
    // made again.
    row.gradient = true;
    row.gradient_x = plane.gx;
    row.gradient_y = -plane.gy;  // down the frame as shown is towards the first FITS row
    row.gradient_low = row.median_offset + plane.low;
    row.gradient_high = row.median_offset + plane.high;
    row.gradient_towards = Towards(plane.gx, plane.gy, width_, height_);
    row.sigma = SigmaAroundGradient(row, plane);
    sigma = std::max(row.sigma, 0.5);
    Judge(row, sigma, &plane);
  }
  for (size_t i = 0; i < size_t(width_) * column_bytes_; ++i) flagged_[i] |= off_bits_[i];
  row.hot_below = below_values_.size();
  if (!below_values_.empty()) {
    const RobustCenter c = RobustOfValues(below_values_);
    row.hot_below_value = c.median;
    row.hot_saturate =
        row.hot_below >= kHotBelowMin && kMadToSigma * c.mad <= kSaturationSpread * c.median;
  }
  FindZone(row, sigma);
  CountHot(row, sigma);
  const double ref = row.predicted_sigma.value_or(row.sigma);
  row.within_noise = !row.gradient && std::fabs(row.median_offset) <= kOffsetSigmas * ref &&
                     !(row.predicted_sigma && row.sigma > kSigmaFactor * *row.predicted_sigma) &&
                     row.blocks_off == 0 && !HotPixelsElsewhere(row);
  row.verdict = Verdict(row, check_);
  check_.rows.push_back(std::move(row));
}

// The line of the measured dark level over t, by least squares, over the darks without a
// gradient (light that came in is no dark signal).
void FitDarkLevel(DarkCheck& check) {
  std::vector<const DarkCheckRow*> fitted;
  for (const DarkCheckRow& row : check.rows)
    if (!row.gradient) fitted.push_back(&row);
  if (fitted.size() < 2) return;
  double st = 0, sl = 0;
  for (const DarkCheckRow* row : fitted) st += row->exposure, sl += row->measured_level;
  const double n = double(fitted.size()), mt = st / n, ml = sl / n;
  double stt = 0, stl = 0;
  for (const DarkCheckRow* row : fitted) {
    stt += (row->exposure - mt) * (row->exposure - mt);
    stl += (row->exposure - mt) * (row->measured_level - ml);
  }
  if (stt > 0) {
    check.fit_slope = stl / stt;
    check.fit_intercept = ml - *check.fit_slope * mt;
  }
}

DarkCheck DarkChecker::Finish() {
  // Shortest exposure first, as the table and the chart read.
  std::stable_sort(
      check_.rows.begin(), check_.rows.end(),
      [](const DarkCheckRow& a, const DarkCheckRow& b) { return a.exposure < b.exposure; });
  FitDarkLevel(check_);
  // Found column after column, as the flags lie in memory, then put in FITS order.
  for (int32_t x = 0; x < width_; ++x) {
    const uint8_t* bits = flagged_.data() + size_t(x) * column_bytes_;
    for (size_t j = 0; j < column_bytes_; ++j) {
      if (bits[j] == 0) continue;
      for (int32_t k = 0; k < 8; ++k)
        if ((bits[j] >> k) & 1) check_.non_scaling.push_back({x, int32_t(8 * j) + k});
    }
  }
  std::sort(check_.non_scaling.begin(), check_.non_scaling.end(),
            [](const PixelXY& a, const PixelXY& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return std::move(check_);
}

}  // namespace

DarkCheck CheckRealDarks(const CalibrationState& state, const CalibrationInputs& stack,
                         const std::vector<std::string>& real_darks,
                         const DarkCheckProgress& progress, const TemperatureTerm* temperature,
                         const PixelDigests* known) {
  DarkChecker checker(state, stack, temperature, known);
  for (size_t index = 0; index < real_darks.size(); ++index) {
    if (progress) progress(index, real_darks.size(), real_darks[index]);
    checker.Compare(real_darks[index]);
  }
  return checker.Finish();
}

std::string NoiseSentence(const DarkCheck& c) {
  auto adu = [](const std::optional<double>& v) {
    return v ? FixedText(*v, *v < 10 ? 2 : 1) + " ADU" : std::string("—");
  };
  std::string s = "Ruido de un fotograma: " + adu(c.bias_noise) + " de lectura" +
                  (c.bias_noise_from_gain ? " (de los darks y la ganancia de las cabeceras)" : "") +
                  ", " + adu(c.dark_noise) + " en un dark de " + FixedText(c.stack_exposure, 0) +
                  " s; ganancia para el ruido de cada píxel: ";
  if (c.used_gain_source.empty()) {
    s += "no se conoce (se toma 1 e⁻/ADU)";
  } else {
    s += FixedText(c.used_gain, 2) + " e⁻/ADU (" +
         (c.gain ? c.used_gain_source + ", ± " + FixedText(100 * c.gain_error.value_or(0), 1) + " %"
                 : c.used_gain_source + " de las cabeceras") +
         ")";
  }
  if (c.gain && c.header_gain)
    s += "; las cabeceras dan " + c.header_gain_keyword + " " + FixedText(*c.header_gain, 2) +
         " e⁻/ADU";
  return s;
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
  if (c.temperature_basis)
    s.insert(s.find('\n') + 1,
             "A otra temperatura, la corriente de oscuridad " + *c.temperature_basis + "\n");
  for (const DarkCheckRow& r : c.rows) {
    s += pad(FixedText(r.exposure, 2), 8) + pad(opt(r.temperature_delta, 2), 9) +
         pad(Signed(r.mean_offset, 2), 12) +
         pad(r.offset_share ? Signed(100 * *r.offset_share, 1) : "—", 9) +
         pad(FixedText(r.sigma, 2), 8) + pad(opt(r.predicted_sigma, 2), 8) +
         pad(opt(r.recall, 2), 8) + pad(opt(r.precision, 2), 8) +
         pad(std::to_string(r.non_scaling), 8) + "  " + r.file + "\n";
  }
  for (const DarkCheckRow& r : c.rows) s += r.verdict + "\n";
  s += NoiseSentence(c) + "\n";
  for (const std::string& d : c.duplicates)
    s += "Repetido en el stack: " + d + " (fuera de las cifras de ruido)\n";
  if (c.fit_slope) {
    s += "Recta de (real − master bias) sobre t: " + FixedText(*c.fit_intercept, 2) + " ADU + " +
         FixedText(*c.fit_slope, 5) + " ADU/s × t; el master térmico da " +
         FixedText(c.thermal_rate, 5) + " ADU/s\n";
  }
  for (const std::string& skipped : c.skipped) s += "Sin comparar: " + skipped + "\n";
  return s;
}

}  // namespace calibrella::report
