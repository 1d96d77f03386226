// How far a window command has come, for a progress bar beside the status line (on Windows,
// the taskbar button's): the share of the command's work done, worked out from the status
// events its stages send (their kind and their step among the stage's steps of that kind),
// never from their texts.
//
// The work of each kind of step is weighed in the time one frame file takes to read or
// write, since reading the frames and writing the darks is what a run spends its time on:
// a dark file written counts 1; a frame whose header alone is verified, or that a stacking
// stage opens (its "LEYENDO" text), counts kHeaderWork; the pass that then reads the
// opened frames band by band and computes the master counts one per frame of its list
// and kComputeWork more, whatever its number of columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "calib/Calibration.h"
#include "calib/Progress.h"

namespace calibrella {

class ProgressGauge {
 public:
  static constexpr double kHeaderWork = 0.05;  // a few header blocks against a whole frame
  static constexpr double kComputeWork = 1.0;  // one pass over the stacked statistics

  // A command that runs `stages` in this order on inputs of these sizes.
  ProgressGauge(std::initializer_list<Stage> stages, const CalibrationInputs& in);

  // Takes the event now on the status line and gives the share of the work done from 0
  // to 1: the steps before this one of its kind, and every earlier kind of the command,
  // are done. "Proceso finalizado" is all of it. The share never goes back. An event that
  // is none of the command's steps from here on (a kind its stages do not send or have
  // sent already, an outcome other than the finish) gives none and leaves the share as it
  // was.
  std::optional<double> Advance(const StatusEvent& event);
  double Done() const { return done_; }

 private:
  struct Phase {
    StatusKind kind;
    double work;  // of the whole command's
  };
  std::vector<Phase> phases_;
  double total_ = 0;
  size_t phase_ = 0;  // the phase the last event belonged to
  double done_ = 0;
};

}  // namespace calibrella
