// The camera model's fit: the frames read once, the sums solved pixel by pixel.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "calib/Calibration.h"
#include "calib/Extended.h"
#include "model/CameraModel.h"
#include "model/ModelFitter.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace calibrella::model {
namespace {

// A pixel is hot when its rate at the reference temperature lies this many robust sigmas
// above the frame's median rate.
constexpr double kHotSigmas = 8;
// A pixel gets its own doubling temperature when three or more temperatures give it
// within this uncertainty (°C), and it lies this many of its uncertainties from its
// population's.
constexpr double kOwnTdUncertainty = 0.5;
constexpr double kOwnTdSigmas = 4;
// A pixel bends when the straight line in t leaves a chi-square this far in the tail.
constexpr double kBendSigmas = 6;
constexpr double kBendFloor = 10;
// Every this many pixels make the sample for the frame's median rate.
constexpr size_t kSampleStep = 7;
// The pixels the solve takes as one piece of work.
constexpr size_t kChunkPixels = size_t{1} << 15;

double SampleMedian(const std::vector<double>& v) {
  std::vector<double> sample;
  sample.reserve(v.size() / kSampleStep + 1);
  for (size_t i = 0; i < v.size(); i += kSampleStep) sample.push_back(v[i]);
  return MedianOf(sample);
}

// Robust variance of one frame from the difference of two frames of one kind.
double PairVariance(const TPlaca& a, const TPlaca& b) {
  const size_t n = a.Image.Count();
  std::vector<double> diff;
  diff.reserve(n / kSampleStep + 1);
  const uint16_t* pa = a.Image.Data();
  const uint16_t* pb = b.Image.Data();
  for (size_t i = 0; i < n; i += kSampleStep) diff.push_back(double(pa[i]) - double(pb[i]));
  const double m = MedianOf(diff);
  const double s = RobustSigmaOf(diff, m);
  return s * s / 2;
}

double ImageMedian(const TPlaca& a) {
  std::vector<double> v;
  const size_t n = a.Image.Count();
  for (size_t i = 0; i < n; i += kSampleStep) v.push_back(a.Image.Data()[i]);
  return MedianOf(v);
}

// Weighted least squares of y on x: slope and its standard error (scaled by the scatter
// when there are more points than parameters and they scatter more than their errors).
struct Line {
  bool ok = false;
  double slope = 0;
  double error = 0;
};
Line FitLine(const double* x, const double* y, const double* w, size_t n) {
  Line line;
  double sw = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < n; ++i) sw += w[i], sx += w[i] * x[i], sy += w[i] * y[i];
  if (n < 2 || !(sw > 0)) return line;
  const double mx = sx / sw, my = sy / sw;
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxx += w[i] * (x[i] - mx) * (x[i] - mx);
    sxy += w[i] * (x[i] - mx) * (y[i] - my);
  }
  if (!(sxx > 0)) return line;
  line.ok = true;
  line.slope = sxy / sxx;
  line.error = 1 / std::sqrt(sxx);
  if (n > 2) {
    double chi2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double r = y[i] - my - line.slope * (x[i] - mx);
      chi2 += w[i] * r * r;
    }
    const double scale = chi2 / double(n - 2);
    if (scale > 1) line.error *= std::sqrt(scale);
  }
  return line;
}
Line FitLine(const std::vector<double>& x, const std::vector<double>& y,
             const std::vector<double>& w) {
  return FitLine(x.data(), y.data(), w.data(), x.size());
}

}  // namespace

Fitter::Fitter(const FrameSurvey& survey, ProgressSink& progress) : survey_(survey) {
  if (!survey.findings.Empty())
    throw Exception("Los fotogramas tienen errores: no se ajusta el modelo de la cámara");
  width_ = survey.camera.width;
  height_ = survey.camera.height;
  const auto& groups = survey.groups;
  // Bias temperatures: sets within the tolerance of the first of them are one temperature.
  std::vector<std::vector<size_t>> bias_clusters;
  std::vector<size_t> dark_groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].bias) {
      dark_groups.push_back(g);
      continue;
    }
    if (bias_clusters.empty() || std::fabs(groups[bias_clusters.back().front()].temperature -
                                           groups[g].temperature) > kGroupTemperatureTolerance)
      bias_clusters.emplace_back();
    bias_clusters.back().push_back(g);
  }
  if (bias_clusters.empty()) throw Exception("No hay bias entre los fotogramas dados");
  if (dark_groups.empty()) throw Exception("No hay darks entre los fotogramas dados");
  cluster_of_.assign(groups.size(), 0);
  weight_of_.assign(groups.size(), 0);
  templates_.resize(groups.size());
  for (size_t g : dark_groups) {
    if (clusters_.empty() ||
        std::fabs(clusters_.back().anchor - groups[g].temperature) > kGroupTemperatureTolerance) {
      clusters_.emplace_back();
      clusters_.back().anchor = groups[g].temperature;
    }
    DarkCluster& c = clusters_.back();
    cluster_of_[g] = clusters_.size() - 1;
    c.frames += groups[g].files.size();
    c.groups += 1;
    c.temperature += groups[g].temperature * double(groups[g].files.size());
    if (std::find(c.exposures.begin(), c.exposures.end(), groups[g].exposure) == c.exposures.end())
      c.exposures.push_back(groups[g].exposure);
  }
  for (DarkCluster& c : clusters_) {
    c.temperature = Hundredths(c.temperature / double(c.frames));
    std::sort(c.exposures.begin(), c.exposures.end());
  }
  // The reference: the temperature with the most frames (then the longest exposures).
  for (size_t k = 1; k < clusters_.size(); ++k) {
    const DarkCluster &a = clusters_[k], &b = clusters_[reference_];
    if (a.frames > b.frames || (a.frames == b.frames && a.exposures.back() >= b.exposures.back()))
      reference_ = k;
  }

  MeasureNoise();

  const size_t steps = groups.size();
  for (const auto& cluster : bias_clusters) {
    std::vector<double> plane;
    double weight_sum = 0, temperature = 0;
    for (size_t g : cluster) {
      std::vector<double> values;
      ReadGroup(groups[g], g, steps, progress, values);
      const double w = 1 / StackVariance(groups[g].files.size());
      temperature += w * groups[g].temperature;
      if (cluster.size() == 1) {
        plane = std::move(values);
      } else {
        if (plane.empty()) plane.assign(values.size(), 0);
        for (size_t i = 0; i < values.size(); ++i) plane[i] += w * values[i];
      }
      weight_sum += w;
    }
    if (cluster.size() > 1)
      for (double& v : plane) v /= weight_sum;
    bias_temperatures_.push_back(Hundredths(temperature / weight_sum));
    bias_stack_variance_.push_back(1 / weight_sum);
    bias_.push_back(std::move(plane));
  }
  if (bias_clusters.size() == 1)
    bias_temperatures_.back() = groups[bias_clusters[0][0]].temperature;

  const size_t count = size_t(width_) * size_t(height_);
  for (DarkCluster& c : clusters_) c.sums.reset(new double[count * DarkCluster::kSums]);
  TPlaca header(nullptr), frame(nullptr);
  std::vector<bool> folded(clusters_.size(), false);
  for (size_t g : dark_groups) {
    if (!header.LoadFitsHeader(groups[g].files.front()))
      throw Exception("No se puede leer " + groups[g].files.front() + ": " + header.LastError);
    templates_[g] = header.Header;
    ReadMaster(groups[g], g, steps, progress, frame);
    const size_t k = cluster_of_[g];
    DarkCluster& c = clusters_[k];
    const bool keep = k == reference_ && c.groups == 1;
    Fold(g, frame, !folded[k], keep ? &c.only : nullptr);
    folded[k] = true;
    if (keep) c.only_exposure = groups[g].exposure;
  }
}

void Fitter::MeasureNoise() {
  // Two frames of one kind, exposure and temperature: the first two of the largest set,
  // or two single frames that would have been one set.
  const auto pair_of = [&](bool bias) -> std::pair<std::string, std::string> {
    const FrameGroup* best = nullptr;
    for (const FrameGroup& g : survey_.groups)
      if (g.bias == bias && g.files.size() >= 2 && (!best || g.files.size() > best->files.size()))
        best = &g;
    if (best) return {best->files[0], best->files[1]};
    for (size_t a = 0; a < survey_.groups.size(); ++a)
      for (size_t b = a + 1; b < survey_.groups.size(); ++b) {
        const FrameGroup &x = survey_.groups[a], &y = survey_.groups[b];
        if (x.bias == bias && y.bias == bias && x.exposure == y.exposure &&
            std::fabs(x.temperature - y.temperature) <= kGroupTemperatureTolerance)
          return {x.files[0], y.files[0]};
      }
    return {};
  };
  // The bias pair and the dark pair side by side: each one's figures are its own.
  const std::pair<std::string, std::string> pairs[2] = {pair_of(true), pair_of(false)};
  struct PairFigures {
    bool read = false;
    double variance = 0, median = 0;
  };
  PairFigures figures[2];
  const auto measure = [&](size_t k) {
    TPlaca a(nullptr), b(nullptr);
    if (pairs[k].first.empty() || !a.LoadFits(pairs[k].first) || !b.LoadFits(pairs[k].second))
      return;
    figures[k] = {true, PairVariance(a, b), ImageMedian(a)};
  };
  if (Workers() >= 2) {
    OnThreads(2, measure);
  } else {
    measure(0);
    measure(1);
  }
  if (!figures[0].read) return;
  read_variance_ = std::max(figures[0].variance, 1e-6);
  const double bias_level = figures[0].median;
  if (!figures[1].read) return;
  const double dark_variance = figures[1].variance;
  const double level = figures[1].median - bias_level;
  if (level > 1 && dark_variance > read_variance_) {
    shot_ = (dark_variance - read_variance_) / level;
    noise_measured_ = true;
  }
}

void Fitter::ReadMaster(const FrameGroup& group, size_t step, size_t steps, ProgressSink& progress,
                        TPlaca& frame) const {
  if (group.Stacked()) {
    // One calibration for every set: the masters' cells are kept from one set to the next.
    if (!stacker_) stacker_ = std::make_unique<Calibration>();
    Calibration& c = *stacker_;
    c.State.LastX = width_ - 1;
    c.State.LastY = height_ - 1;
    CalibrationInputs in;
    in.minimum_count = false;
    if (group.bias) {
      in.bias = group.files;
      zero_bias_ = false;
      c.MasterBias(in, progress);
      return;
    }
    // The darks' mean alone: taken against a bias of zeros, which leaves it as it is.
    if (!zero_bias_) {
      c.State.BiasMaster.Reset(width_, height_);
      OnWorkers(size_t(width_), size_t(height_), [&](size_t x0, size_t x1) {
        for (size_t x = x0; x < x1; ++x)
          std::fill_n(c.State.BiasMaster.Column(int32_t(x)), size_t(height_), 0.0);
      });
      zero_bias_ = true;
    }
    in.darks = group.files;
    c.MasterTermico(in, progress);
    return;
  }
  progress.Status(StatusEvent::Reading(group.bias, group.files.front(), step, steps));
  if (!frame.LoadFits(group.files.front()))
    throw Exception("No se puede leer " + group.files.front() + ": " + frame.LastError);
  if (frame.Width() != width_ || frame.Height() != height_)
    throw Exception("El fotograma " + group.files.front() + " ha cambiado de tamaño");
}

void Fitter::ColumnOf(const FrameGroup& group, const TPlaca& frame, size_t x, double* out) const {
  const size_t h = size_t(height_);
  if (group.Stacked()) {
    const Calibration& c = *stacker_;
    (group.bias ? c.State.BiasMaster : c.State.ThermalMaster).Values(int32_t(x), 0, h, out);
    return;
  }
  const uint16_t* p = frame.Image.Data() + x * h;
  for (size_t y = 0; y < h; ++y) out[y] = p[y];
}

void Fitter::ReadGroup(const FrameGroup& group, size_t step, size_t steps, ProgressSink& progress,
                       std::vector<double>& values) const {
  TPlaca frame(nullptr);
  ReadMaster(group, step, steps, progress, frame);
  const size_t w = size_t(width_), h = size_t(height_);
  values.resize(w * h);
  OnWorkers(w, h, [&](size_t x0, size_t x1) {
    for (size_t x = x0; x < x1; ++x) ColumnOf(group, frame, x, values.data() + x * h);
  });
}

double Fitter::BiasAt(double temperature, size_t i) const {
  const auto& t = bias_temperatures_;
  if (t.size() == 1 || temperature <= t.front()) return bias_.front()[i];
  if (temperature >= t.back()) return bias_.back()[i];
  size_t k = 1;
  while (t[k] < temperature) ++k;
  if (t[k] == temperature) return bias_[k][i];
  const double f = (temperature - t[k - 1]) / (t[k] - t[k - 1]);
  return bias_[k - 1][i] + (bias_[k][i] - bias_[k - 1][i]) * f;
}

namespace {
// The bias at one temperature pixel by pixel, as Fitter::BiasAt forms it.
struct BiasLine {
  const double* a = nullptr;
  const double* b = nullptr;  // with a, the two temperatures it lies between
  double f = 0;
  double At(size_t i) const { return b ? a[i] + (b[i] - a[i]) * f : a[i]; }
};
}  // namespace

void Fitter::Fold(size_t group, const TPlaca& frame, bool first, std::vector<double>* keep) {
  const FrameGroup& g = survey_.groups[group];
  DarkCluster& c = clusters_[cluster_of_[group]];
  const size_t w_ = size_t(width_), h = size_t(height_);
  BiasLine bias;
  {
    const auto& t = bias_temperatures_;
    const double temperature = g.temperature;
    if (t.size() == 1 || temperature <= t.front()) {
      bias.a = bias_.front().data();
    } else if (temperature >= t.back()) {
      bias.a = bias_.back().data();
    } else {
      size_t k = 1;
      while (t[k] < temperature) ++k;
      if (t[k] == temperature) {
        bias.a = bias_[k].data();
      } else {
        bias.a = bias_[k - 1].data();
        bias.b = bias_[k].data();
        bias.f = (temperature - t[k - 1]) / (t[k] - t[k - 1]);
      }
    }
  }
  // The level: the median of every kSampleStep-th value less the bias.
  std::vector<double> sample((w_ * h + kSampleStep - 1) / kSampleStep);
  OnWorkers(w_, h, [&](size_t x0, size_t x1) {
    std::vector<double> column(h);
    for (size_t x = x0; x < x1; ++x) {
      const size_t begin = x * h, end = begin + h;
      size_t i = (begin + kSampleStep - 1) / kSampleStep * kSampleStep;
      if (i >= end) continue;
      ColumnOf(g, frame, x, column.data());
      for (; i < end; i += kSampleStep)
        sample[i / kSampleStep] = ExtendedDifference(column[i - begin], bias.At(i));
    }
  });
  const double level = MedianOf(sample);
  weight_of_[group] = 1 / (StackVariance(g.files.size()) * FrameVariance(level));
  c.swlevel += weight_of_[group] * level;
  const double w = weight_of_[group], t = g.exposure, del = g.temperature - c.temperature;
  c.sw += w;
  c.swt += w * t;
  c.swt2 += w * t * t;
  c.swtdel += w * t * del;
  c.swt2del += w * t * t * del;
  c.swt2del2 += w * t * t * del * del;
  const double wt = w * t, wtdel = w * t * del;
  if (keep) keep->resize(w_ * h);
  double* const sums = c.sums.get();
  // Each column's values less the bias into its pixels' sums; the loop made for each way
  // (the cluster's first group, whose sums start at zero; a bias between two temperatures;
  // the values kept), each pixel's sums added to in the same order.
  const auto fold = [&]<bool kFirst, bool kBetween, bool kKeep>() {
    OnWorkers(w_, h, [&](size_t x0, size_t x1) {
      std::vector<double> column(h);
      double* const kept = kKeep ? keep->data() : nullptr;
      for (size_t x = x0; x < x1; ++x) {
        ColumnOf(g, frame, x, column.data());
        const size_t begin = x * h;
        const double* const a = bias.a + begin;
        const double* const b = kBetween ? bias.b + begin : nullptr;
        double* s = sums + begin * DarkCluster::kSums;
        for (size_t y = 0; y < h; ++y, s += DarkCluster::kSums) {
          const double at = kBetween ? a[y] + (b[y] - a[y]) * bias.f : a[y];
          const double d = ExtendedDifference(column[y], at);
          if (kKeep) kept[begin + y] = d;
          if (kFirst) {
            s[0] = 0.0 + w * d;
            s[1] = 0.0 + wt * d;
            s[2] = 0.0 + wtdel * d;
            s[3] = 0.0 + w * d * d;
          } else {
            s[0] += w * d;
            s[1] += wt * d;
            s[2] += wtdel * d;
            s[3] += w * d * d;
          }
        }
      }
    });
  };
  const bool between = bias.b != nullptr;
  const auto with_keep = [&]<bool kFirst, bool kBetween>() {
    if (keep)
      fold.template operator()<kFirst, kBetween, true>();
    else
      fold.template operator()<kFirst, kBetween, false>();
  };
  const auto with_between = [&]<bool kFirst>() {
    if (between)
      with_keep.template operator()<kFirst, true>();
    else
      with_keep.template operator()<kFirst, false>();
  };
  if (first)
    with_between.template operator()<true>();
  else
    with_between.template operator()<false>();
}

std::vector<double> Fitter::GroupValues(size_t group, ProgressSink& progress) const {
  const FrameGroup& g = survey_.groups[group];
  std::vector<double> values;
  ReadGroup(g, group, survey_.groups.size(), progress, values);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = ExtendedDifference(values[i], BiasAt(g.temperature, i));
  return values;
}

GroupShare Fitter::ShareOf(size_t group, const std::vector<double>& d) const {
  GroupShare s;
  s.group = group;
  s.cluster = cluster_of_[group];
  s.t = survey_.groups[group].exposure;
  s.delta = survey_.groups[group].temperature - clusters_[s.cluster].temperature;
  s.w = weight_of_[group];
  s.d = &d;
  return s;
}

void Fitter::Solve(const FitOptions& options, const GroupShare* out, CameraModel& model) const {
  const size_t count = size_t(width_) * size_t(height_);
  const auto& groups = survey_.groups;
  // The clusters as they are without the group left out.
  struct Scalars {
    double sw, swt, swt2, swtdel, swt2del, swt2del2, swlevel;
    size_t groups, frames, exposures;
  };
  std::vector<Scalars> sc(clusters_.size());
  for (size_t k = 0; k < clusters_.size(); ++k) {
    const DarkCluster& c = clusters_[k];
    sc[k] = {c.sw,       c.swt,     c.swt2,   c.swtdel, c.swt2del,
             c.swt2del2, c.swlevel, c.groups, c.frames, c.exposures.size()};
    if (out && out->cluster == k) {
      const double w = out->w, t = out->t, del = out->delta;
      Scalars& s = sc[k];
      s.sw -= w, s.swt -= w * t, s.swt2 -= w * t * t, s.swtdel -= w * t * del;
      s.swt2del -= w * t * t * del, s.swt2del2 -= w * t * t * del * del;
      s.groups -= 1;
      s.frames -= groups[out->group].files.size();
      // Another group of the same exposure may remain.
      size_t same = 0;
      for (size_t g = 0; g < groups.size(); ++g)
        if (!groups[g].bias && g != out->group && cluster_of_[g] == k &&
            groups[g].exposure == out->t)
          ++same;
      if (same == 0) s.exposures -= 1;
      s.swlevel -= w * SampleMedian(*out->d);
    }
  }
  std::vector<size_t> live;
  for (size_t k = 0; k < clusters_.size(); ++k)
    if (sc[k].groups > 0) live.push_back(k);
  if (live.empty()) throw Exception("No quedan darks para el modelo");
  size_t ref = live.front();
  for (size_t k : live) {
    const bool more = sc[k].frames > sc[ref].frames ||
                      (sc[k].frames == sc[ref].frames &&
                       clusters_[k].exposures.back() >= clusters_[ref].exposures.back());
    if (more) ref = k;
  }
  bool offset_fitted = false;
  for (size_t k : live) offset_fitted |= sc[k].exposures >= 3;
  double level_w = 0, level_sw = 0;
  for (size_t k : live) level_w += sc[k].swlevel, level_sw += sc[k].sw;
  const double mean_level = level_w / level_sw;

  // The per-pixel sums of a cluster, less the group left out.
  struct Sums {
    double swd, swtd, swtdd, swd2;
  };
  // One pixel solved with kappa = ln 2 / Td (0 for none): the offset, each live cluster's
  // rate into rates[], the chi-square of the clusters with three exposures or more and
  // its degrees of freedom, the variance ratio of the pixel to the frame's mean level.
  struct Pixel {
    double offset = 0, chi2 = 0, ratio = 1;
    size_t dof = 0;
  };
  // The per-cluster terms of the sums that depend on kappa alone, formed once for each
  // kappa in use (the populations' two), not for each pixel.
  struct Terms {
    double st = 0, st2 = 0, inv_st2 = 0;
  };
  struct KappaTerms {
    double kappa = -1;
    std::vector<Terms> terms;
    double offset_den = 0;
  };
  const auto terms_for = [&](double kappa) {
    KappaTerms c;
    c.kappa = kappa;
    c.terms.assign(live.size(), Terms{});
    for (size_t j = 0; j < live.size(); ++j) {
      const Scalars& k = sc[live[j]];
      Terms& t = c.terms[j];
      t.st = k.swt + kappa * k.swtdel;
      t.st2 = k.swt2 + 2 * kappa * k.swt2del + kappa * kappa * k.swt2del2;
      t.inv_st2 = 1 / t.st2;
      if (k.exposures >= 2) c.offset_den += k.sw - t.st * t.st * t.inv_st2;
    }
    return c;
  };
  const double inv_mean_variance = 1 / FrameVariance(mean_level);
  const double inv_level_sw = 1 / level_sw;
  // What the solve needs of each live cluster, gathered once: nothing the solve writes can
  // change it, so it is read once a pixel.
  struct LiveCluster {
    const double* sums;  // the cluster's per-pixel sums
    bool less_out;       // the group left out is one of its own
    bool offset_part;    // two exposures or more: it measures the offset
    bool chi2_part;      // three or more: it measures the bend
    double sw;
    size_t dof;  // its groups less one
  };
  std::vector<LiveCluster> lc(live.size());
  for (size_t j = 0; j < live.size(); ++j) {
    const Scalars& k = sc[live[j]];
    lc[j] = {clusters_[live[j]].sums.get(),
             out && out->cluster == live[j],
             k.exposures >= 2,
             k.exposures >= 3,
             k.sw,
             k.groups - 1};
  }
  // The solve for N live clusters (0: any number, known only when run); for a known N the
  // loops unroll. Every N makes the same operations in the same order.
  const auto solve_n = [&]<size_t N>(size_t i, const KappaTerms& kt, double* rates) {
    Pixel p;
    const double kappa = kt.kappa;
    const size_t n = N > 0 ? N : lc.size();
    const Terms* const terms = kt.terms.data();
    // The pixel's sums and each cluster's sum of t d taken to the cluster's temperature.
    constexpr size_t kHere = N > 0 ? N : 8;
    Sums local[kHere];
    double local_std[kHere];
    std::vector<Sums> many;
    std::vector<double> many_std;
    Sums* all = local;
    double* std_of = local_std;
    if (N == 0 && n > kHere) {
      many.resize(n), many_std.resize(n);
      all = many.data(), std_of = many_std.data();
    }
    for (size_t j = 0; j < n; ++j) {
      const double* q = lc[j].sums + i * DarkCluster::kSums;
      Sums x{q[0], q[1], q[2], q[3]};
      if (lc[j].less_out) {
        const double d = (*out->d)[i], w = out->w;
        x.swd -= w * d, x.swtd -= w * out->t * d, x.swtdd -= w * out->t * out->delta * d;
        x.swd2 -= w * d * d;
      }
      all[j] = x;
      std_of[j] = x.swtd + kappa * x.swtdd;
    }
    if (offset_fitted && kt.offset_den > 0) {
      double num = 0;
      for (size_t j = 0; j < n; ++j) {
        if (!lc[j].offset_part) continue;
        num += all[j].swd - terms[j].st * std_of[j] * terms[j].inv_st2;
      }
      p.offset = num / kt.offset_den;
    }
    double swd_all = 0;
    const double o = p.offset;
    for (size_t j = 0; j < n; ++j) {
      const Terms& t = terms[j];
      const Sums& x = all[j];
      const double std_ = std_of[j];
      const double r = (std_ - o * t.st) * t.inv_st2;
      rates[j] = r;
      swd_all += x.swd;
      if (lc[j].chi2_part) {
        p.chi2 += x.swd2 - 2 * o * x.swd - 2 * r * std_ + o * o * lc[j].sw + 2 * o * r * t.st +
                  r * r * t.st2;
        p.dof += lc[j].dof;
      }
    }
    if (p.dof > 0 && offset_fitted) p.dof -= 1;
    p.ratio = FrameVariance(swd_all * inv_level_sw) * inv_mean_variance;
    return p;
  };
  const auto solve = [&](size_t i, const KappaTerms& kt, double* rates) {
    switch (lc.size()) {
      case 1:
        return solve_n.template operator()<1>(i, kt, rates);
      case 2:
        return solve_n.template operator()<2>(i, kt, rates);
      case 3:
        return solve_n.template operator()<3>(i, kt, rates);
      case 4:
        return solve_n.template operator()<4>(i, kt, rates);
      default:
        return solve_n.template operator()<0>(i, kt, rates);
    }
  };

  const size_t nlive = live.size();
  size_t ref_j = 0;
  while (live[ref_j] != ref) ++ref_j;
  CameraModel::Planes& planes = model.MutableData();
  planes = CameraModel::Planes();
  planes.width = width_;
  planes.height = height_;
  planes.flags.assign(count, 0);

  // The pixels in chunks of a fixed size, the chunks side by side on the workers; what the
  // chunks add up is added chunk after chunk, so the sums, and so every result, are the
  // same whatever the number of workers.
  const size_t chunks = (count + kChunkPixels - 1) / kChunkPixels;
  const auto each_chunk = [&](const auto& work) {
    OnWorkers(chunks, kChunkPixels, [&](size_t c0, size_t c1) {
      std::vector<double> own_rates(nlive);
      for (size_t c = c0; c < c1; ++c)
        work(c, c * kChunkPixels, std::min(count, (c + 1) * kChunkPixels), own_rates.data());
    });
  };
  const KappaTerms none = terms_for(0);

  // The populations, by the rate at the reference temperature without the temperature
  // term: the threshold from a sample of the pixels, then each pixel.
  double hot_above = 0;
  {
    std::vector<double> sample((count + kSampleStep - 1) / kSampleStep);
    each_chunk([&](size_t, size_t begin, size_t end, double* r) {
      for (size_t i = (begin + kSampleStep - 1) / kSampleStep * kSampleStep; i < end;
           i += kSampleStep) {
        solve(i, none, r);
        sample[i / kSampleStep] = r[ref_j];
      }
    });
    const double med = MedianOf(sample);
    const double sigma = RobustSigmaOf(sample, med);
    hot_above = std::max(med + kHotSigmas * sigma, 0.0);
  }
  const auto mark_hot = [&](size_t i, const double* r) {
    if (r[ref_j] > hot_above) planes.flags[i] |= kFlagHot;
  };
  // The populations' doubling temperatures from their mean rates at each temperature.
  const bool given = options.doubling_temperature.has_value();
  Doubling bulk, hot;
  const auto bends = [](const Pixel& p) {
    if (p.dof == 0) return false;
    const double dof = double(p.dof);
    return p.chi2 / p.ratio > dof + kBendSigmas * std::sqrt(2 * dof) + kBendFloor;
  };
  // Bending pixels are marked when asked, and left out of the means.
  // The first pass (kappa 0 for both) marks the hot pixels as it goes.
  const auto fit_populations = [&](double kappa_bulk, double kappa_hot, bool mark_bending) {
    const KappaTerms for_bulk = terms_for(kappa_bulk), for_hot = terms_for(kappa_hot);
    const bool first = kappa_bulk == 0 && kappa_hot == 0;
    const size_t width = 2 * nlive;
    std::vector<double> part_r(chunks * width, 0), part_v(chunks * width, 0);
    std::vector<uint64_t> part_n(chunks * 2, 0);
    each_chunk([&](size_t c, size_t begin, size_t end, double* r) {
      double* pr = part_r.data() + c * width;
      double* pv = part_v.data() + c * width;
      for (size_t i = begin; i < end; ++i) {
        const Pixel p = solve(i, first || !(planes.flags[i] & kFlagHot) ? for_bulk : for_hot, r);
        if (first) mark_hot(i, r);
        const int pop = (planes.flags[i] & kFlagHot) ? 1 : 0;
        if (mark_bending && bends(p)) planes.flags[i] |= kFlagBends;
        if (planes.flags[i] & kFlagBends) continue;
        ++part_n[c * 2 + size_t(pop)];
        for (size_t j = 0; j < nlive; ++j) {
          pr[size_t(pop) * nlive + j] += r[j];
          pv[size_t(pop) * nlive + j] += p.ratio / sc[live[j]].swt2;
        }
      }
    });
    std::vector<double> sum_r(width, 0), sum_v(width, 0);
    uint64_t n[2] = {0, 0};
    for (size_t c = 0; c < chunks; ++c) {
      for (size_t j = 0; j < width; ++j) {
        sum_r[j] += part_r[c * width + j];
        sum_v[j] += part_v[c * width + j];
      }
      n[0] += part_n[c * 2];
      n[1] += part_n[c * 2 + 1];
    }
    Doubling result[2];
    for (int pop = 0; pop < 2; ++pop) {
      result[pop].pixels = n[pop];
      std::vector<double> x, y, w;
      for (size_t j = 0; j < nlive && n[pop] > 0; ++j) {
        const double mean = sum_r[pop * nlive + j] / double(n[pop]);
        const double sd = std::sqrt(sum_v[pop * nlive + j]) / double(n[pop]);
        if (!(mean > 3 * sd) || !(mean > 0)) continue;
        x.push_back(clusters_[live[j]].temperature - clusters_[ref].temperature);
        y.push_back(Log2(mean));
        const double sy = sd / (mean * std::numbers::ln2);
        w.push_back(1 / (sy * sy));
      }
      const Line line = FitLine(x, y, w);
      if (line.ok && line.slope > 0) {
        result[pop].td = 1 / line.slope;
        result[pop].uncertainty = line.error / (line.slope * line.slope);
      }
    }
    bulk = result[0];
    hot = result[1];
    if (bulk.td == 0) bulk.td = hot.td, bulk.uncertainty = hot.uncertainty;
    if (hot.td == 0) hot.td = bulk.td, hot.uncertainty = bulk.uncertainty;
  };
  const auto count_populations = [&] {
    each_chunk([&](size_t, size_t begin, size_t end, double* r) {
      for (size_t i = begin; i < end; ++i) {
        solve(i, none, r);
        mark_hot(i, r);
      }
    });
    for (size_t i = 0; i < count; ++i) ++((planes.flags[i] & kFlagHot) ? hot : bulk).pixels;
  };
  if (given) {
    bulk.td = hot.td = *options.doubling_temperature;
    count_populations();
  } else if (nlive >= 2) {
    fit_populations(0, 0, false);
    // Again with the temperature differences within each cluster taken into account, which
    // tells the pixels that bend from those whose frames were a little warmer, and without
    // the bending ones.
    const auto kappa = [](double td) { return td > 0 ? std::numbers::ln2 / td : 0.0; };
    if (bulk.td > 0) fit_populations(kappa(bulk.td), kappa(hot.td), true);
  } else {
    count_populations();
  }

  // The last pass: each pixel's planes.
  const DarkCluster& rc = clusters_[ref];
  // From darks of one temperature and one set, the thermal plane is that set's own.
  const bool exact = nlive == 1 && !rc.only.empty() && !(out && out->cluster == ref);
  std::vector<double> bulk_factor(nlive, 1), hot_factor(nlive, 1);
  for (size_t j = 0; j < nlive; ++j) {
    const double dT = clusters_[live[j]].temperature - rc.temperature;
    if (bulk.td > 0) bulk_factor[j] = Exp2(dT / bulk.td);
    if (hot.td > 0) hot_factor[j] = Exp2(dT / hot.td);
  }
  const double t_ref = exact ? rc.only_exposure : rc.exposures.back();
  planes.thermal.resize(count);
  planes.td.assign(count, 0);
  if (offset_fitted) planes.offset.assign(count, 0);
  const KappaTerms final_bulk = terms_for(bulk.td > 0 ? std::numbers::ln2 / bulk.td : 0.0);
  const KappaTerms final_hot = terms_for(hot.td > 0 ? std::numbers::ln2 / hot.td : 0.0);
  std::vector<uint64_t> part_bending(chunks, 0), part_own(chunks, 0);
  // A pixel's own line through its clusters' rates: x, y and w of each cluster.
  std::vector<double> cluster_x(nlive);
  for (size_t j = 0; j < nlive; ++j) cluster_x[j] = clusters_[live[j]].temperature - rc.temperature;
  each_chunk([&](size_t c, size_t begin, size_t end, double* rates) {
    std::vector<double> y(nlive), w(nlive);
    uint64_t& bending = part_bending[c];
    uint64_t& own = part_own[c];
    for (size_t i = begin; i < end; ++i) {
      const bool is_hot = planes.flags[i] & kFlagHot;
      double td = is_hot ? hot.td : bulk.td;
      const Pixel p = solve(i, is_hot ? final_hot : final_bulk, rates);
      if (offset_fitted) {
        planes.offset[i] = p.offset;
      } else {
        planes.flags[i] |= kFlagNoOffset;
      }
      planes.flags[i] &= uint8_t(~kFlagBends);
      if (bends(p)) {
        planes.flags[i] |= kFlagBends;
        ++bending;
      }
      if (!given && nlive >= 3) {
        bool usable = true;
        for (size_t j = 0; j < nlive && usable; ++j) {
          const double sd = std::sqrt(p.ratio / sc[live[j]].swt2);
          usable = rates[j] > 5 * sd;
          if (!usable) break;  // the line is not fitted: its points are not needed
          y[j] = Log2(rates[j]);
          const double sy = sd / (rates[j] * std::numbers::ln2);
          w[j] = 1 / (sy * sy);
        }
        if (usable) {
          const Line line = FitLine(cluster_x.data(), y.data(), w.data(), nlive);
          if (line.ok && line.slope > 0.01 && line.slope < 1) {
            // Its own only where it is both well measured and plainly not the population's:
            // elsewhere the population's, measured on many pixels, is the better guess.
            const double own_td = 1 / line.slope;
            const double own_error = line.error / (line.slope * line.slope);
            if (own_error < kOwnTdUncertainty &&
                std::fabs(own_td - td) > kOwnTdSigmas * own_error) {
              td = own_td;
              planes.flags[i] |= kFlagOwnTd;
              ++own;
            }
          }
        }
      }
      planes.td[i] = float(td);
      // The rate at T0 from every temperature: each cluster's rate taken back to T0, weighted
      // by its precision there.
      double rate0 = rates[ref_j];
      if (nlive > 1 && td > 0) {
        double num = 0, den = 0;
        for (size_t j = 0; j < nlive; ++j) {
          const size_t k = live[j];
          const double f = td == hot.td && is_hot ? hot_factor[j]
                           : td == bulk.td        ? bulk_factor[j]
                                           : Exp2((clusters_[k].temperature - rc.temperature) / td);
          num += rates[j] * f * sc[k].swt2;
          den += f * f * sc[k].swt2;
        }
        rate0 = num / den;
      }
      if (exact) {
        planes.thermal[i] = p.offset == 0 ? rc.only[i] : ExtendedDifference(rc.only[i], p.offset);
      } else {
        planes.thermal[i] = rate0 * t_ref;
      }
    }
  });
  planes.SetThermalMedian();
  uint64_t bending = 0, own = 0;
  for (size_t c = 0; c < chunks; ++c) bending += part_bending[c], own += part_own[c];
  // What the darks of the model are made from.
  model.camera_ = survey_.camera;
  model.bias_temperatures_ = bias_temperatures_;
  // The bias planes themselves are the caller's to give (see FitCameraModel).
  if (out) planes.bias = bias_;
  planes.read_variance = read_variance_;
  planes.shot = shot_;
  planes.noise_measured = noise_measured_;
  model.reference_temperature_ = rc.temperature;
  model.reference_exposure_ = t_ref;
  model.td_given_ = given;
  model.bulk_ = bulk;
  model.hot_ = hot;
  model.bending_pixels_ = bending;
  model.own_td_pixels_ = own;
  model.dark_sets_.clear();
  model.min_temperature_ = HUGE_VAL;
  model.max_temperature_ = -HUGE_VAL;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].bias || (out && out->group == g)) continue;
    model.dark_sets_.push_back({groups[g].exposure, groups[g].temperature, groups[g].files.size()});
    planes.templates.push_back(templates_[g]);
    model.min_temperature_ = std::min(model.min_temperature_, groups[g].temperature);
    model.max_temperature_ = std::max(model.max_temperature_, groups[g].temperature);
  }
}

double Fitter::PredictionVariance(const GroupShare* out, const CameraModel& model, double t,
                                  double temperature) const {
  // The reference temperature the model took (it may be another without the left-out one).
  size_t ref = 0;
  double best = HUGE_VAL;
  for (size_t k = 0; k < clusters_.size(); ++k) {
    const double d = std::fabs(clusters_[k].temperature - model.ReferenceTemperature());
    if (d < best) best = d, ref = k;
  }
  const Doubling& d = model.BulkDoubling();
  const double t0 = model.ReferenceTemperature();
  const auto factor = [&](double temp) {
    return temp != t0 && d.td > 0 ? Exp2((temp - t0) / d.td) : 1.0;
  };
  // The rate at T0 is the weighted mean of every temperature's (all of them when Td is
  // known, the reference's alone when not).
  double precision = 0;
  for (size_t k = 0; k < clusters_.size(); ++k) {
    if (!(d.td > 0) && k != ref) continue;
    double swt2 = clusters_[k].swt2;
    if (out && out->cluster == k) swt2 -= out->w * out->t * out->t;
    if (swt2 <= 0) continue;
    const double f = factor(clusters_[k].temperature);
    precision += f * f * swt2;
  }
  const double f = factor(temperature);
  double variance = precision > 0 ? t * f * t * f / precision : 0;
  size_t nearest = 0;
  for (size_t k = 1; k < bias_temperatures_.size(); ++k)
    if (std::fabs(bias_temperatures_[k] - temperature) <
        std::fabs(bias_temperatures_[nearest] - temperature))
      nearest = k;
  variance += read_variance_ * bias_stack_variance_[nearest];
  if (d.uncertainty && d.td > 0) {
    // The median signal's change with Td: s ln 2 (T - T0) / Td^2 per degree of Td.
    const double signal = model.Data().thermal_median * f * t / model.ReferenceExposure();
    const double dT = temperature - model.ReferenceTemperature();
    const double share = signal * std::numbers::ln2 * dT / (d.td * d.td) * *d.uncertainty;
    variance += share * share;
  }
  return variance;
}

CameraModel FitCameraModel(const FrameSurvey& survey, const FitOptions& options,
                           ProgressSink& progress, LeaveOut* check) {
  if (options.doubling_temperature &&
      !(*options.doubling_temperature > 0 && std::isfinite(*options.doubling_temperature)))
    throw Exception("La temperatura de duplicación debe ser un número de grados mayor que 0");
  Fitter fitter(survey, progress);
  CameraModel model;
  fitter.Solve(options, nullptr, model);
  // The bias planes: a copy when the check still needs the fitter's, else the fitter's own.
  if (check)
    model.MutableData().bias = fitter.BiasPlanes();
  else
    model.MutableData().bias = fitter.TakeBiasPlanes();
  if (check) *check = CheckLeaveOut(fitter, options, model, progress);
  return model;
}

}  // namespace calibrella::model
