// The darks a camera model makes, and what it says about them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "calib/DarkKernel.h"
#include "calib/Extended.h"
#include "model/CameraModel.h"
#include "model/ModelPlanes.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace calibrella::model {
namespace {

const char kComment[] = "Actualizado por Calibrella";

// The bias of every pixel at temperature T: a bias temperature's own plane, linear between
// two of them, the nearest outside; the planes and the share found once.
class BiasPlanes {
 public:
  BiasPlanes(const CameraModel& model, double temperature) {
    const auto& t = model.BiasTemperatures();
    const auto& bias = model.Data().bias;
    if (t.size() == 1 || temperature <= t.front()) {
      low_ = &bias.front();
    } else if (temperature >= t.back()) {
      low_ = &bias.back();
    } else {
      size_t k = 1;
      while (t[k] < temperature) ++k;
      if (t[k] == temperature) {
        low_ = &bias[k];
      } else {
        low_ = &bias[k - 1];
        high_ = &bias[k];
        f_ = (temperature - t[k - 1]) / (t[k] - t[k - 1]);
      }
    }
  }
  double At(size_t i) const {
    if (!high_) return (*low_)[i];
    return (*low_)[i] + ((*high_)[i] - (*low_)[i]) * f_;
  }
  // The planes themselves: At(i) is low[i] without a high plane, else
  // low[i] + (high[i] - low[i]) x share.
  const double* Low() const { return low_->data(); }
  const double* High() const { return high_ ? high_->data() : nullptr; }
  double Share() const { return f_; }

 private:
  const std::vector<double>* low_ = nullptr;
  const std::vector<double>* high_ = nullptr;
  double f_ = 0;
};

// The factor of the thermal signal at T for a pixel of doubling temperature td, remembered
// for the last two td (most pixels share their population's, bulk or hot).
class TemperatureFactor {
 public:
  TemperatureFactor(double temperature, double reference)
      : delta_(temperature - reference), same_(temperature == reference) {}
  double operator()(float td) {
    // An unknown doubling temperature (0): no temperature term, as for a dark within the
    // tolerance of the darks' one temperature.
    if (same_ || !(td > 0)) return 1;
    if (td == td_[0]) return factor_[0];
    if (td != td_[1]) {
      td_[1] = td;
      factor_[1] = Exp2(delta_ / double(td));
    }
    std::swap(td_[0], td_[1]);
    std::swap(factor_[0], factor_[1]);
    return factor_[0];
  }

 private:
  double delta_;
  bool same_;
  float td_[2] = {-1, -1};
  double factor_[2] = {1, 1};
};

// The set nearest the request: nearest in temperature, the sets within the grouping
// tolerance of that temperature counting as one temperature; then the exposure decides,
// then the temperature.
template <class Sets>
size_t NearestOf(const Sets& sets, const DarkRequest& r) {
  size_t nearest = 0;
  for (size_t k = 1; k < sets.size(); ++k)
    if (std::fabs(sets[k].temperature - r.temperature) <
        std::fabs(sets[nearest].temperature - r.temperature))
      nearest = k;
  const double temperature = sets[nearest].temperature;
  size_t best = nearest;
  for (size_t k = 0; k < sets.size(); ++k) {
    if (std::fabs(sets[k].temperature - temperature) > kGroupTemperatureTolerance) continue;
    const double de = std::fabs(sets[k].exposure - r.exposure);
    const double be = std::fabs(sets[best].exposure - r.exposure);
    if (de < be || (de == be && std::fabs(sets[k].temperature - r.temperature) <
                                    std::fabs(sets[best].temperature - r.temperature)))
      best = k;
  }
  return best;
}

size_t NearestSet(const CameraModel& model, const DarkRequest& r) {
  return NearestOf(model.DarkSets(), r);
}

}  // namespace

void CameraModel::Planes::SetThermalMedian() {
  std::vector<double> sample;
  sample.reserve(thermal.size() / 7 + 1);
  for (size_t i = 0; i < thermal.size(); i += 7) sample.push_back(thermal[i]);
  thermal_median = MedianOf(sample);
}

CameraModel::CameraModel() : planes_(std::make_unique<Planes>()) {
  static std::atomic<uint64_t> made{0};
  serial_ = ++made;
}
CameraModel::~CameraModel() = default;
CameraModel::CameraModel(CameraModel&&) noexcept = default;
CameraModel& CameraModel::operator=(CameraModel&&) noexcept = default;

std::vector<double> CameraModel::Exposures() const {
  std::vector<double> e;
  for (const RealDarkSet& s : dark_sets_)
    if (std::find(e.begin(), e.end(), s.exposure) == e.end()) e.push_back(s.exposure);
  std::sort(e.begin(), e.end());
  return e;
}

bool CameraModel::OneTemperature() const {
  return max_temperature_ - reference_temperature_ <= kGroupTemperatureTolerance &&
         reference_temperature_ - min_temperature_ <= kGroupTemperatureTolerance;
}

bool CameraModel::WithoutTemperatureTerm(const DarkRequest& r) const {
  return !(bulk_.td > 0) && r.temperature != reference_temperature_ &&
         std::fabs(r.temperature - reference_temperature_) <= kGroupTemperatureTolerance;
}

std::optional<std::string> CameraModel::Refusal(const DarkRequest& r) const {
  const std::string head = "No se puede hacer el dark " + r.text + ": ";
  if (!std::isfinite(r.exposure) || !std::isfinite(r.temperature))
    return head + "la exposición y la temperatura deben ser números finitos";
  if (r.exposure < 0) return head + "la exposición es negativa";
  if (dark_sets_.empty() || planes_->thermal.empty()) return head + "el modelo no tiene darks";
  if (!(bulk_.td > 0) &&
      std::fabs(r.temperature - reference_temperature_) > kGroupTemperatureTolerance) {
    if (OneTemperature()) {
      return head + "todos los darks son de " + Fixed(reference_temperature_, 2) +
             " °C y no se sabe cómo crece la corriente de oscuridad con la temperatura; "
             "da la temperatura de duplicación con --doubling-temperature C";
    }
    return head +
           "la corriente de oscuridad de estos darks no crece con la temperatura; "
           "da la temperatura de duplicación con --doubling-temperature C";
  }
  return std::nullopt;
}

std::vector<std::string> CameraModel::Warnings(const DarkRequest& r) const {
  std::vector<std::string> w;
  if (WithoutTemperatureTerm(r)) {
    w.push_back("El dark " + r.text + " se hace sin término de temperatura, como a " +
                Fixed(reference_temperature_, 2) +
                " °C, la de los darks: está a 1 °C o menos de ella y no se sabe cómo crece la "
                "corriente de oscuridad con la temperatura");
  }
  if (r.temperature < min_temperature_ || r.temperature > max_temperature_) {
    w.push_back("El dark " + r.text + " se extrapola: los darks son de " +
                Fixed(min_temperature_, 2) + " a " + Fixed(max_temperature_, 2) + " °C");
  }
  const std::vector<double> exposures = Exposures();
  if (!exposures.empty() && r.exposure > exposures.back()) {
    w.push_back("El dark " + r.text + " se extrapola: los darks llegan a " +
                Compact(exposures.back()) + " s");
  }
  const auto& bt = bias_temperatures_;
  if (!bt.empty()) {
    const double nearest = r.temperature < bt.front() ? bt.front() : bt.back();
    if ((r.temperature < bt.front() || r.temperature > bt.back()) &&
        std::fabs(nearest - r.temperature) > kGroupTemperatureTolerance) {
      w.push_back("No hay bias a " + Fixed(r.temperature, 2) + " °C: se usa el de " +
                  Fixed(nearest, 2) + " °C, el más cercano");
    }
  }
  return w;
}

ExpectedError CameraModel::Expected(const DarkRequest& r) const {
  ExpectedError e;
  const auto& checked = planes_->checked;
  if (!checked.empty()) {
    const size_t best = NearestOf(checked, r);
    const CheckedSet& c = checked[best];
    // The model's error grows with the signal it predicts: scaled by the exposure.
    const double ratio = c.exposure > 0 ? std::max(1.0, r.exposure / c.exposure) : 1.0;
    e.sigma_adu = c.sigma * ratio;
    e.mean_adu = c.mean * ratio;
    e.basis = "según el dark real de " + Compact(c.exposure) + " s a " + Fixed(c.temperature, 2) +
              " °C, predicho sin él";
    return e;
  }
  // No check: the noise of the masters the dark is made of.
  const double level =
      planes_->thermal_median * (reference_exposure_ > 0 ? r.exposure / reference_exposure_ : 0);
  const double read = planes_->read_variance, shot = planes_->shot;
  e.sigma_adu =
      std::sqrt(StackVariance(kStackedSetFrames) * (2 * read + shot * std::max(level, 0.0)));
  e.basis = "solo el ruido de los masters: no se ha dejado fuera ningún dark real";
  return e;
}

double CameraModel::Predict(const DarkRequest& r, int32_t x, int32_t y) const {
  const Planes& p = *planes_;
  const size_t i = size_t(x) * size_t(p.height) + size_t(y);
  TemperatureFactor factor(r.temperature, reference_temperature_);
  double v = p.thermal[i] * factor(p.td[i]) * (r.exposure / reference_exposure_);
  v += BiasPlanes(*this, r.temperature).At(i);
  if (!p.offset.empty()) v += p.offset[i];
  return v;
}

std::vector<double> PredictPlane(const CameraModel& model, const DarkRequest& r) {
  const CameraModel::Planes& p = model.Data();
  std::vector<double> v(p.Count());
  const double scale = r.exposure / model.ReferenceExposure();
  const BiasPlanes planes(model, r.temperature);
  const size_t height = size_t(p.height);
  OnWorkers(size_t(p.width), height, [&](size_t x0, size_t x1) {
    TemperatureFactor factor(r.temperature, model.ReferenceTemperature());
    for (size_t i = x0 * height; i < x1 * height; ++i) {
      v[i] = p.thermal[i] * factor(p.td[i]) * scale + planes.At(i);
      if (!p.offset.empty()) v[i] += p.offset[i];
    }
  });
  return v;
}

uint64_t CameraModel::MakeDark(const DarkRequest& r, TPlaca& frame) const {
  return MakeDarkWith(r, frame, nullptr);
}

uint64_t CameraModel::MakeDark(const DarkRequest& r, TPlaca& frame, AtTemperature& shared) const {
  return MakeDarkWith(r, frame, &shared);
}

uint64_t CameraModel::MakeDarkWith(const DarkRequest& r, TPlaca& frame,
                                   AtTemperature* shared) const {
  if (const auto why = Refusal(r)) throw Exception(*why);
  const Planes& p = *planes_;
  const size_t width = size_t(p.width), height = size_t(p.height);
  frame.Header = p.templates[NearestSet(*this, r)];
  frame.Image.Reset(uint16_t(width), uint16_t(height));
  // The dark series' arithmetic: thermal x (t / reference exposure) + bias, each pixel's
  // thermal value first taken to T, its bias value to T with the offset added; at the
  // reference temperature without an offset both are the model's values themselves.
  const double scale = ExtendedDivide(r.exposure, reference_exposure_);
  uint16_t* pixels = frame.Image.Data();
  // The planes at T of the dark before, when it was of this very model (its serial,
  // which no other model has) at the very same temperature (its bits); else they
  // are made again here, into the shared planes or, without them, a column at a time.
  const bool again = shared && shared->made_ && shared->model_ == serial_ &&
                     std::memcmp(&shared->temperature_, &r.temperature, sizeof(double)) == 0;
  if (shared && !again) {
    shared->made_ = false;
    if (shared->count_ != p.Count()) {
      shared->thermal_.reset();
      shared->bias_.reset();
      shared->thermal_.reset(new double[p.Count()]);
      shared->bias_.reset(new double[p.Count()]);
      shared->count_ = p.Count();
    }
  }
  const BiasPlanes planes(*this, r.temperature);
  // Columns side by side on the workers; each pixel is its own, so the bytes do not depend
  // on how the columns are split.
  std::atomic<uint64_t> clamped{0};
  OnWorkers(width, height, [&](size_t x0, size_t x1) {
    std::vector<double> own_thermal(shared ? 0 : height), own_bias(shared ? 0 : height);
    TemperatureFactor factor(r.temperature, reference_temperature_);
    DarkClamps held;
    const double* const low = planes.Low();
    const double* const high = planes.High();
    const double share = planes.Share();
    const double* const offset = p.offset.empty() ? nullptr : p.offset.data();
    for (size_t x = x0; x < x1; ++x) {
      const size_t at = x * height;
      double* const thermal = shared ? shared->thermal_.get() + at : own_thermal.data();
      double* const bias = shared ? shared->bias_.get() + at : own_bias.data();
      if (!again) {
        const double* const th = p.thermal.data() + at;
        const float* const td = p.td.data() + at;
        for (size_t y = 0; y < height; ++y) {
          const double f = factor(td[y]);
          thermal[y] = f == 1 ? th[y] : th[y] * f;
        }
        const double* const lo = low + at;
        if (high) {
          const double* const hi = high + at;
          for (size_t y = 0; y < height; ++y) bias[y] = lo[y] + (hi[y] - lo[y]) * share;
        } else {
          std::copy(lo, lo + height, bias);
        }
        if (offset)
          for (size_t y = 0; y < height; ++y)
            if (offset[at + y] != 0) bias[y] += offset[at + y];
      }
      DarkColumn(thermal, bias, scale, height, pixels + x * height, held);
    }
    clamped += held.low + held.high;
  });
  if (shared) {
    shared->model_ = serial_;
    shared->temperature_ = r.temperature;
    shared->made_ = true;
  }
  const std::string exposure = HeaderNumber(r.exposure);
  frame.SetKey("EXPOSURE", exposure, kComment);
  frame.SetKey("EXPTIME", exposure, kComment);
  const std::string temperature = HeaderNumber(r.temperature);
  frame.SetKey("CCD-TEMP", temperature, kComment);
  const bool has_temperat = std::any_of(frame.Header.begin(), frame.Header.end(),
                                        [](const Card& c) { return KeywordOf(c) == "TEMPERAT"; });
  if (has_temperat) frame.SetKey("TEMPERAT", temperature, kComment);
  const ExpectedError e = Expected(r);
  frame.SetKey("DARKMODL", "Calibrella: modelo de la camara", "dark hecho por el modelo");
  frame.SetKey("MODELT0", Fixed(reference_temperature_, 2), "temperatura de referencia (C)");
  if (bulk_.td > 0) {
    frame.SetKey("MODELTD", Fixed(bulk_.td, 3), "temperatura de duplicacion (C)");
    frame.SetKey("MODELTDH", Fixed(hot_.td, 3), "la de los pixeles calientes (C)");
  }
  frame.SetKey("MODELERR", Fixed(e.sigma_adu, 3), "error esperado (ADU, sigma)");
  frame.SetKey("MODELOFF", Fixed(e.mean_adu, 3), "desviacion media esperada (ADU)");
  return clamped.load();
}

void CameraModel::WriteDark(const DarkRequest& r, const std::string& path) const {
  TPlaca frame(nullptr);
  MakeDark(r, frame);
  frame.SaveFits(path);
}

}  // namespace calibrella::model
