// The fit of the camera model: the frames read once into running sums per pixel, then
// solved (internal to model/; CameraModel.h tells what the model is).
//
// Bias sets become one bias master per temperature. Dark sets (and single darks) go into
// the sums of their temperature cluster (darks within the set tolerance of the cluster's
// first): for each pixel the weighted sums of d, t d, t (T - Tc) d and d^2, d being the
// dark's value less the bias at its temperature, and per cluster the same sums of the
// weights, t, t^2 and the temperature terms. A cluster's rate and the offset follow from
// them in closed form, a small temperature difference within a cluster to first order in
// (T - Tc) / Td. Memory: the bias masters and four doubles per pixel per cluster, whatever
// the number of frames.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "calib/Calibration.h"
#include "model/CameraModel.h"
#include "model/ModelPlanes.h"

namespace calibrella::model {

struct DarkCluster {
  double temperature = 0;
  double anchor = 0;
  size_t frames = 0;
  size_t groups = 0;
  std::vector<double> exposures;  // the distinct exposures, increasing
  double sw = 0, swt = 0, swt2 = 0, swtdel = 0, swt2del = 0, swt2del2 = 0, swlevel = 0;
  // Per pixel, side by side: the weighted sums of d, t d, t (T - Tc) d and d^2 (plain
  // memory: huge pages cost the fit more here than they save, in the kernel's compaction).
  // Left unset when taken: the cluster's first group sets every sum, on the workers, so
  // the memory is first touched there and only once.
  static constexpr size_t kSums = 4;
  std::unique_ptr<double[]> sums;
  // The values d of the cluster's one group, for the reference cluster's exact thermal.
  std::vector<double> only;
  double only_exposure = 0;
};

// One dark group's share of the sums, to fit the model without it.
struct GroupShare {
  size_t cluster = 0;
  size_t group = 0;  // in the survey
  double t = 0, delta = 0, w = 0;
  const std::vector<double>* d = nullptr;
};

class Fitter {
 public:
  Fitter(const FrameSurvey& survey, ProgressSink& progress);

  // The model from the sums, without `left_out` when given; the bias planes are set only
  // then (BiasPlanes, TakeBiasPlanes).
  void Solve(const FitOptions& options, const GroupShare* left_out, CameraModel& model) const;

  // A dark group's values again (its frames read once more), less the bias at its
  // temperature, and its share of the sums.
  std::vector<double> GroupValues(size_t group, ProgressSink& progress) const;
  GroupShare ShareOf(size_t group, const std::vector<double>& d) const;
  // The bias at temperature T of pixel i (linear between bias temperatures).
  double BiasAt(double temperature, size_t i) const;
  double FrameVariance(double level) const {
    return read_variance_ + shot_ * (level > 0 ? level : 0);
  }
  const FrameSurvey& Survey() const { return survey_; }
  // One plane per bias temperature, [x * height + y]; taken, the fitter has none left.
  const std::vector<std::vector<double>>& BiasPlanes() const { return bias_; }
  std::vector<std::vector<double>> TakeBiasPlanes() { return std::move(bias_); }
  // The variance of the model's prediction of a dark of t seconds at T, from the sums
  // of the reference temperature without `left_out` and the bias sets; a doubling
  // temperature's uncertainty adds its share away from T0.
  double PredictionVariance(const GroupShare* left_out, const CameraModel& model, double t,
                            double temperature) const;
  double GroupWeight(size_t group) const { return weight_of_[group]; }
  size_t ClusterOf(size_t group) const { return cluster_of_[group]; }
  const std::vector<DarkCluster>& Clusters() const { return clusters_; }
  size_t Width() const { return size_t(width_); }
  size_t Height() const { return size_t(height_); }

 private:
  // One frame's read and shot variance from two frames of the largest sets.
  void MeasureNoise();
  void ReadGroup(const FrameGroup& group, size_t step, size_t steps, ProgressSink& progress,
                 std::vector<double>& values) const;
  // The group's values (its master, or its one frame), less the bias at its temperature,
  // folded into its cluster's sums (`first`: the cluster's first group), on every worker;
  // with `keep`, the values less the bias are also kept there.
  void Fold(size_t group, const TPlaca& frame, bool first, std::vector<double>* keep);
  // The values of column x of the group read last by ReadMaster into out.
  void ColumnOf(const FrameGroup& group, const TPlaca& frame, size_t x, double* out) const;
  // The group's master (or its one frame into `frame`), read as ReadGroup reads it but
  // left where the stacking puts it.
  void ReadMaster(const FrameGroup& group, size_t step, size_t steps, ProgressSink& progress,
                  TPlaca& frame) const;

  const FrameSurvey& survey_;
  int32_t width_ = 0, height_ = 0;
  std::vector<double> bias_temperatures_;
  std::vector<double> bias_stack_variance_;  // per bias temperature, in one frame's units
  std::vector<std::vector<double>> bias_;
  std::vector<DarkCluster> clusters_;
  std::vector<size_t> cluster_of_;            // per survey group (darks only)
  std::vector<double> weight_of_;             // per survey group
  std::vector<std::vector<Card>> templates_;  // per survey group (darks only)
  size_t reference_ = 0;
  double read_variance_ = 1, shot_ = 1;
  bool noise_measured_ = false;
  mutable std::unique_ptr<Calibration> stacker_;
  // Whether the stacker's bias master holds the zeros the darks' means are taken against.
  mutable bool zero_bias_ = false;
};

// Each dark group left out in turn, fitted without it and predicted; the model's expected
// errors are set from the figures.
LeaveOut CheckLeaveOut(const Fitter& fitter, const FitOptions& options, CameraModel& model,
                       ProgressSink& progress);

}  // namespace calibrella::model
