// Exponentials and logarithms of the camera model, the same bits everywhere.
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "model/CameraModel.h"
#include "model/ModelPlanes.h"

namespace calibrella::model {
namespace {
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // ln 2, its first 43 bits: k x kLn2Hi is exact
constexpr double kLn2Lo = 0x1.ef35793c7673p-45;  // the rest
}  // namespace

double Exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709) return HUGE_VAL;
  if (x < -745) return 0;
  const double k = std::nearbyint(x / std::numbers::ln2);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= about 0.35
  double term = 1, sum = 1;
  for (int n = 1; n < 24; ++n) {
    term = term * r / double(n);
    sum += term;
  }
  return std::ldexp(sum, int(k));
}

double Exp2(double x) {
  if (std::isnan(x)) return x;
  const double k = std::nearbyint(x);
  if (k > 1100) return HUGE_VAL;
  if (k < -1100) return 0;
  // 2^x = 2^k e^((x - k) ln 2), x - k exact.
  return std::ldexp(Exp((x - k) * std::numbers::ln2), int(k));
}

double Log(double x) {
  if (!(x > 0)) return std::nan("");
  if (std::isinf(x)) return x;
  // x = m 2^e with m in [0.5, 1), as frexp gives them: from the bits for a normal x.
  int e = 0;
  double m = 0;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = int(bits >> 52) & 0x7ff;
  if (biased != 0) {
    e = biased - 1022;
    m = std::bit_cast<double>((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1022} << 52));
  } else {
    m = std::frexp(x, &e);  // subnormal
  }
  if (m < std::numbers::sqrt2 / 2) {
    m *= 2;
    --e;
  }
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
  // |s| < 0.172: the terms past s^25 / 25 lie below the last bit. Horner's rule from the
  // last term, each coefficient 1 / n exactly as the division gives it.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  static const double kInverse[] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,
                                    1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19,
                                    1.0 / 21, 1.0 / 23, 1.0 / 25};
  double sum = 0;
  for (int k = 12; k >= 0; --k) sum = sum * s2 + kInverse[k];
  return 2 * s * sum + (double(e) * kLn2Hi + double(e) * kLn2Lo);
}

double Log2(double x) { return Log(x) / std::numbers::ln2; }

double DoublingFactor(double delta, double td) { return Exp2(delta / td); }

}  // namespace calibrella::model

namespace calibrella::model {

void CameraModel::TemperatureFactors(double delta, int32_t x, double* factors) const {
  const Planes& p = Data();
  const size_t height = size_t(p.height);
  const float* td = p.td.data() + size_t(x) * height;
  float last_td = -1;
  double last = 1;
  for (size_t y = 0; y < height; ++y) {
    if (td[y] != last_td) {  // most pixels share their population's
      last_td = td[y];
      last = td[y] > 0 ? Exp2(delta / double(td[y])) : Exp2(delta / bulk_.td);
    }
    factors[y] = last;
  }
}

void CameraModel::BiasShifts(double from, double to, int32_t x, double* shifts) const {
  // The dark of no exposure is the bias and the offset: the offset goes in the difference.
  const DarkRequest at_from{0, from, ""}, at_to{0, to, ""};
  for (int32_t y = 0; y < Data().height; ++y)
    shifts[y] = Predict(at_to, x, y) - Predict(at_from, x, y);
}

std::vector<CameraModel::LeftOutFigures> CameraModel::LeftOutSets() const {
  std::vector<LeftOutFigures> sets;
  for (const CheckedSet& c : Data().checked)
    sets.push_back({c.exposure, c.temperature, c.mean, c.sigma});
  return sets;
}

std::string CameraModel::TemperatureText() const {
  auto td = [](const Doubling& d) {
    return Fixed(d.td, 2) + (d.uncertainty ? " ± " + Fixed(*d.uncertainty, 2) : "") + " °C";
  };
  if (td_given_) return "se duplica cada " + td(bulk_) + " (dado al modelo de la cámara)";
  return "sigue el modelo de la cámara (se duplica cada " + td(bulk_) +
         " en los píxeles normales y " + td(hot_) + " en los calientes)";
}

}  // namespace calibrella::model
