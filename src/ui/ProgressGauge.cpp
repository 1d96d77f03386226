/*
 * Lays a command's stages out as a list of weighted phases, then finds each status event's place
 * in that list to get the share of work done. The constructor fixes the phases and their total;
 * Advance() searches only from the current phase onwards, so events must come in stage order.
 */
#include "ui/ProgressGauge.h"

#include <algorithm>

namespace calibrella {

ProgressGauge::ProgressGauge(std::initializer_list<Stage> stages, const CalibrationInputs& in) {
  const auto frames = [](const std::vector<std::string>& list) {
    return static_cast<double>(list.size());
  };
  for (Stage stage : stages) {
    switch (stage) {
      case Stage::kVerifica:
        phases_.push_back(
            {StatusKind::kVerifying, kHeaderWork * (frames(in.bias) + frames(in.darks))});
        break;
      case Stage::kMasterBias:
        phases_.push_back({StatusKind::kReadingBias, kHeaderWork * frames(in.bias)});
        phases_.push_back({StatusKind::kComputingBias, frames(in.bias) + kComputeWork});
        break;
      case Stage::kMasterTermico:
        phases_.push_back({StatusKind::kReadingDark, kHeaderWork * frames(in.darks)});
        phases_.push_back({StatusKind::kComputingThermal, frames(in.darks) + kComputeWork});
        break;
      case Stage::kHaceDarks:
        phases_.push_back({StatusKind::kWriting, frames(in.times)});
        break;
    }
  }
  for (const Phase& phase : phases_) total_ += phase.work;
}

std::optional<double> ProgressGauge::Advance(const StatusEvent& event) {
  if (event.kind == StatusKind::kFinished) {
    done_ = 1;
    return done_;
  }
  // The event's phase: this one or a later one, as the stages run in order.
  size_t phase = phase_;
  while (phase < phases_.size() && phases_[phase].kind != event.kind) ++phase;
  // phase_ is not moved for a kind that is not found, so a stray event does not use up the phases
  // still to come.
  if (phase == phases_.size()) return std::nullopt;
  phase_ = phase;
  double before = 0;
  for (size_t i = 0; i < phase; ++i) before += phases_[i].work;
  const double within =
      event.steps > 0 ? static_cast<double>(std::min(event.step, event.steps)) / event.steps : 0;
  // The total is 0 when, say, kVerifica runs alone on empty lists; dividing would give NaN. With
  // 10 bias frames, kMasterBias alone has phases of 0.5 and 11: step 5 of 10 while computing gives
  // (0.5 + 0.5 * 11) / 11.5, about 0.52.
  if (total_ > 0) {
    done_ = std::max(done_, std::min(1.0, (before + within * phases_[phase].work) / total_));
  }
  return done_;
}

}  // namespace calibrella
