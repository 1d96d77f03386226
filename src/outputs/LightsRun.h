// The darks for a night's lights, written: the decisions of outputs/DarksForLights.h made
// against the camera's frames (their real dark sets, and the model fitted from them) or a
// model file, and the files they call for.
//
// A front end (the command line's --lights, the window's "Darks para unos lights…") fills a
// LightsRequest and makes a LightsRun: Prepare() reads the lights' and frames' headers,
// decides, and checks every output (the dark files, darks_for_lights.json and .csv in the
// output folder) against every input (lights, frames, model file) by identity before any
// pixel is read; the folder is made and held for the run. Write() makes the darks and
// writes them with the two tables as one set, named together at its end: a failure leaves
// none of them new. Lights that come later (--watch) are added one by one with Add(), each
// adding its dark when it needs a new one and writing the tables again, as a set too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calib/Calibration.h"
#include "calib/Progress.h"
#include "outputs/DarksForLights.h"
#include "platform/DirAccess.h"

namespace calibrella::report {
class OutputChecks;
}

namespace calibrella {
class TPlaca;
}

namespace calibrella::lights {

// The camera model, as the darks for lights use it; an adapter on the model satisfies it.
class SyntheticDarks {
 public:
  virtual ~SyntheticDarks() = default;
  virtual CameraIdentity Camera() const = 0;
  virtual TemperatureRange FittedTemperatures() const = 0;
  // Why it cannot make the dark at t seconds and T °C (a Spanish phrase), empty when it can.
  virtual std::string Refusal(double t, double temperature) const = 0;
  virtual double ExpectedError(double t, double temperature) const = 0;
  // What the dark rests on that the light's reason should say (a Spanish phrase), or empty.
  virtual std::string Note(double, double) const { return {}; }
  // The 16-bit dark at t and T, header and pixels, as the model's own darks are written.
  virtual void Make(double t, double temperature, TPlaca& frame) = 0;
};

// Frames of one kind and exposure whose temperatures lie within kRealTolerance of the
// set's coldest frame (a bias set has exposure 0), in the order given.
struct FrameSet {
  bool bias = false;
  double exposure = 0;
  double temperature = 0;  // the mean of its frames'
  std::vector<std::string> files;
};
// Groups the frames by their headers (exposure: EXPTIME, else EXPOSURE; temperature:
// TEMPERAT, else CCD-TEMP); sets come by exposure, then temperature. Raises a failure
// naming a frame that cannot be read, or that lacks an exposure or a temperature.
std::vector<FrameSet> GroupFrames(const std::vector<LightHeader>& frames);

// The fewest frames a set needs to give a real dark (the trimmed mean drops four).
inline constexpr size_t kRealSetFrames = 5;

// The darks of one camera: the real sets of its frames (each dark set of kRealSetFrames or
// more with a bias set of as many within kRealTolerance of it), and its model, when there
// is one. Without a model every light that no real set fits is refused, saying so.
class CameraDarks : public DarkSource {
 public:
  // `frames`: the frames' headers (none for a model file alone), sorted into `sets`
  // (GroupFrames, or the model's own sets).
  CameraDarks(const std::vector<LightHeader>& frames, std::vector<FrameSet> sets,
              std::unique_ptr<SyntheticDarks> model);
  ~CameraDarks() override;

  CameraIdentity Camera() const override;
  std::vector<RealDarkSet> RealSets() const override;
  TemperatureRange FittedTemperatures() const override;
  std::string SyntheticRefusal(double t, double temperature) const override;
  std::string SyntheticNote(double t, double temperature) const override;
  bool FromModelFile() const override { return model_file_; }
  double ExpectedError(double t, double temperature) const override;

  // Makes a planned dark: a real set's as the dark series makes its darks from that set's
  // bias and darks (the stages' status texts go to `progress`), or the model's.
  void Make(const DarkPlan& plan, TPlaca& frame, ProgressSink& progress);

 private:
  struct Real {
    const FrameSet* darks;
    const FrameSet* bias;
  };
  std::vector<FrameSet> sets_;
  std::vector<Real> real_;
  CameraIdentity camera_;
  std::unique_ptr<SyntheticDarks> model_;
  bool model_file_ = false;  // no frames: the model read from its file
};

// Writes the dark of a real set as the dark series writes its dark of the darks' own
// exposure (scale 1): master bias + master thermal, rounded half to even and held to
// 0..65535, under the first dark's header with EXPOSURE and EXPTIME set.
void MakeRealDark(const FrameSet& bias, const FrameSet& darks, TPlaca& frame,
                  ProgressSink& progress);

struct LightsRequest {
  std::vector<std::string> lights;   // frame files, as given (folders already expanded)
  std::vector<std::string> frames;   // the camera's bias and darks; or
  std::optional<std::string> model;  // its model file
  std::string out_dir;               // where the darks and the tables go; ends with a separator
  DecisionOptions decision;
  // The doubling temperature (°C) the model takes when its darks do not give it.
  std::optional<double> doubling_temperature;
};

// The two tables' names in the output folder.
inline constexpr char kDecisionsJson[] = "darks_for_lights.json";
inline constexpr char kDecisionsCsv[] = "darks_for_lights.csv";

// The camera model of a request (outputs/ModelDarks.cpp): fitted from its frames, or read
// from its model file; null when the frames give no model. The sets of the frames, as the
// model sorted them, go to `sets` (left alone where there is no model to sort them).
std::unique_ptr<SyntheticDarks> CameraModel(const LightsRequest& request,
                                            const std::vector<LightHeader>& frames,
                                            ProgressSink& progress, std::vector<FrameSet>* sets);

class LightsRun {
 public:
  explicit LightsRun(LightsRequest request);
  ~LightsRun();
  LightsRun(const LightsRun&) = delete;
  LightsRun& operator=(const LightsRun&) = delete;

  // Headers read, model made or read, decisions made, outputs checked and the folder held.
  // Raises a failure naming the file for what cannot be read or written.
  void Prepare(ProgressSink& progress);
  // The darks and the tables, as one set.
  void Write(ProgressSink& progress);
  // A light that came later: decided, its dark made when it is a new one, and the tables
  // written again with it, as one set. Gives its decision.
  const LightDecision& Add(const std::string& light, ProgressSink& progress);

  const DarksDecision& Decision() const { return decision_; }
  const CameraDarks& Source() const { return *source_; }
  std::string JsonPath() const { return request_.out_dir + kDecisionsJson; }
  std::string CsvPath() const { return request_.out_dir + kDecisionsCsv; }

 private:
  // Writes the darks from `first_dark` on and both tables, named together.
  void WriteSet(size_t first_dark, ProgressSink& progress);
  std::vector<std::string> Inputs() const;

  LightsRequest request_;
  std::unique_ptr<CameraDarks> source_;
  DarksDecision decision_;
  FolderLocks locks_;
  std::shared_ptr<const report::OutputChecks> checks_;
  size_t written_darks_ = 0;
};

// The frame files of a list of names, as the command line takes them: a file stays as given,
// a folder gives its *.fit, *.fits and *fts files (any case) in byte order of their names.
std::vector<std::string> FrameFiles(const std::vector<std::string>& names);

// The camera model made from frames, as the window's "Modelo de la cámara…" makes it: the
// frames' headers verified (findings, when there are any, are given back and nothing is
// written), the model fitted, then the model file and its report (the frames' groups, the
// doubling temperatures and the check that leaves each real dark out, as text) written
// whole, neither over an input. Gives the findings; raises a failure.
ErrorReport WriteCameraModel(const std::vector<std::string>& frames, const std::string& model_file,
                             const std::string& report_file, ProgressSink& progress);

// "Darks para los lights: 3 reales, 2 sintéticos, 1 rechazado" and the like.
std::string DecisionsSummary(const DarksDecision& decision);

}  // namespace calibrella::lights
