// The camera model checks itself: each real dark left out, predicted from the others.
#include <algorithm>
#include <cmath>

#include "model/CameraModel.h"
#include "model/ModelFitter.h"
#include "model/ModelPlanes.h"
#include "platform/Errors.h"

namespace calibrella::model {
namespace {

// Within the noise: the spread no more than this share above what noise gives, and the
// mean offset within this share of it (plus half an ADU, the rounding of the frames).
constexpr double kSpreadShare = 1.25;
constexpr double kOffsetShare = 0.25;

std::string RowName(const FrameGroup& g) {
  std::string s = "dark " + Compact(g.exposure) + " s " + Fixed(g.temperature, 2) + " °C";
  if (g.files.size() > 1) return s + " (" + std::to_string(g.files.size()) + ")";
  return s + " " + g.files.front();
}

}  // namespace

// Each dark group is taken out of the fit, predicted from the rest and compared with its own
// pixels. Bias groups are passed over. The outcome goes into the rows for the reader and into the
// model's checked sets, from which CameraModel::Expected later draws its error.
LeaveOut CheckLeaveOut(const Fitter& fitter, const FitOptions& options, CameraModel& model,
                       ProgressSink& progress) {
  LeaveOut check;
  const FrameSurvey& survey = fitter.Survey();
  const size_t width = fitter.Width(), height = fitter.Height();
  const size_t count = width * height;
  std::vector<uint8_t> flagged(count, 0);
  std::vector<CheckedSet> checked;
  for (size_t g = 0; g < survey.groups.size(); ++g) {
    const FrameGroup& group = survey.groups[g];
    if (group.bias) continue;
    LeaveOutRow row;
    row.what = RowName(group);
    row.exposure = group.exposure;
    row.temperature = group.temperature;
    row.frames = group.files.size();
    // When the group is alone in its temperature cluster, no other dark shows that temperature,
    // and the prediction rests on the doubling temperature.
    row.other_temperature = fitter.Clusters()[fitter.ClusterOf(g)].groups == 1;
    const std::vector<double> d = fitter.GroupValues(g, progress);
    const GroupShare share = fitter.ShareOf(g, d);
    CameraModel without;
    try {
      fitter.Solve(options, &share, without);
    } catch (const Exception& e) {
      // A fit that fails without this dark becomes the row's refusal, so the other darks are still
      // checked.
      row.refused = e.what();
    }
    DarkRequest request{group.exposure, group.temperature,
                        Compact(group.exposure) + "@" + Compact(group.temperature)};
    if (!row.refused) row.refused = without.Refusal(request);
    if (row.refused) {
      row.verdict = "No se predice: " + *row.refused;
      check.rows.push_back(row);
      continue;
    }
    const std::vector<double> predicted = PredictPlane(without, request);
    std::vector<double> diff(count);
    // The group's values have the bias taken off while the prediction includes it, so the bias is
    // put back before subtracting.
    for (size_t i = 0; i < count; ++i)
      diff[i] = d[i] + fitter.BiasAt(group.temperature, i) - predicted[i];
    // The median and the sigma both spoil their input, so they work on copies; diff must keep its
    // pixel order for the flags below.
    std::vector<double> work = diff;
    const double median = MedianOf(work);
    work = diff;
    row.sigma = RobustSigmaOf(work, median);
    std::vector<double> level = d;
    const double level_median = MedianOf(level);
    row.measured_level = level_median;
    for (size_t i = 0; i < count; ++i)
      level[i] = predicted[i] - fitter.BiasAt(group.temperature, i);
    row.predicted_level = MedianOf(level);
    // The difference carries two noises, that of the left-out dark itself and that of the
    // prediction, and their variances add: 9 and 16 give a sigma of 5.
    const double own = StackVariance(group.files.size()) * fitter.FrameVariance(level_median);
    const double model_variance =
        fitter.PredictionVariance(&share, without, group.exposure, group.temperature);
    row.predicted_sigma = std::sqrt(own + model_variance);
    // A pixel's own noise grows with its own dark signal. The mean offset is that of the
    // pixels that follow the model: a few bending ones would otherwise set it.
    double kept_sum = 0;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      // A pixel with four times the variance of the median level gets a limit twice as wide.
      const double ratio = fitter.FrameVariance(d[i]) / fitter.FrameVariance(level_median);
      const double limit = kNotFollowingSigmas * row.predicted_sigma * std::sqrt(ratio);
      // Measured from the median difference, not from zero, so that an offset shared by the whole
      // frame does not flag every pixel.
      if (std::fabs(diff[i] - median) > limit) {
        ++row.not_following;
        flagged[i] = 1;
      } else {
        kept_sum += diff[i];
        ++kept;
      }
    }
    row.mean_offset = kept > 0 ? kept_sum / double(kept) : 0;
    // With a predicted sigma of 4 ADU, the row passes up to a sigma of 5 and a mean offset of 1.5
    // either way.
    row.within_noise = row.sigma <= kSpreadShare * row.predicted_sigma &&
                       std::fabs(row.mean_offset) <= kOffsetShare * row.predicted_sigma + 0.5;
    std::string figures = "desviación media " + Fixed(row.mean_offset, 2) + " ADU, sigma " +
                          Fixed(row.sigma, 2) + " ADU frente a " + Fixed(row.predicted_sigma, 2) +
                          " del ruido, " + std::to_string(row.not_following) +
                          " píxeles no siguen el modelo";
    if (row.within_noise) {
      row.verdict = "Dentro del ruido: " + figures;
    } else {
      row.verdict = "Fuera del ruido: " + figures;
    }
    if (row.other_temperature) row.verdict += " (solo con la temperatura de duplicación)";
    if (without.WithoutTemperatureTerm(request))
      row.verdict += " (como a " + Fixed(without.ReferenceTemperature(), 2) +
                     " °C, sin término de temperatura: no se sabe la de duplicación)";
    // Takes the dark's own noise out of the observed spread, leaving the model's error: sigma 5
    // with own variance 9 leaves 16, so 4 ADU. The result can be negative, and the model's
    // variance then serves as the floor under the root.
    const double excess = row.sigma * row.sigma - own;
    checked.push_back({group.exposure, group.temperature, row.mean_offset,
                       std::sqrt(std::max(excess, model_variance))});
    check.rows.push_back(row);
  }
  // The planes are stored column by column, but the list comes out row by row. A pixel flagged by
  // several darks is listed once.
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      if (flagged[x * height + y]) check.not_following.push_back({int32_t(x), int32_t(y)});
  // Replaces whatever sets the model held. Refused darks are not among them; if none could be
  // predicted, Expected falls back on the noise of the masters.
  model.MutableData().checked = checked;
  return check;
}

// Goes over the rows twice, first for the columns of figures and then for the verdicts in words. A
// refused dark has no figures, so its verdict stands in the table and is not repeated below.
std::string LeaveOutTable(const LeaveOut& check) {
  std::string out = "Cada dark real, predicho sin él:\n";
  char line[256];
  std::snprintf(line, sizeof line, "  %-34s %10s %9s %9s %9s\n", "dark", "media", "sigma", "ruido",
                "no siguen");
  out += line;
  for (const LeaveOutRow& r : check.rows) {
    // Cut to the width of the column so that the figures stay aligned; the verdict lines below
    // give the name in full.
    std::string name = r.what.substr(0, 34);
    if (r.refused) {
      out += "  " + name + "  " + r.verdict + "\n";
      continue;
    }
    std::snprintf(line, sizeof line, "  %-34s %10s %9s %9s %9llu\n", name.c_str(),
                  Fixed(r.mean_offset, 2).c_str(), Fixed(r.sigma, 2).c_str(),
                  Fixed(r.predicted_sigma, 2).c_str(), (unsigned long long)r.not_following);
    out += line;
  }
  for (const LeaveOutRow& r : check.rows)
    if (!r.refused) out += "  " + r.what + ": " + r.verdict + "\n";
  return out;
}

}  // namespace calibrella::model
