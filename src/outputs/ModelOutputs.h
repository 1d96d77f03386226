// A run of the camera model: frames (or a model file) in; the darks asked for, the model
// file, the list and mask of the pixels that do not follow the model and the report out.
//
// Every output path is checked against every input and every other output before anything
// is read (outputs/OutputSet.h); the requests are all judged before any dark is made, so
// that a refused one leaves nothing written; each file appears whole or not at all. A frame
// given twice (the same file, or the same pixels) is left out, and said.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calib/Progress.h"
#include "model/CameraModel.h"

namespace calibrella::report {

struct ModelRunOptions {
  std::vector<std::string> frames;        // bias and darks of any exposure and temperature
  std::optional<std::string> model_file;  // instead of frames
  std::vector<model::DarkRequest> requests;
  std::string base = "dark";  // the darks' names begin with it
  std::string dark_dir;       // where the darks go, ending with the separator
  model::FitOptions fit;
  std::optional<std::string> save_model;
  std::optional<std::string> list;  // the pixels that do not follow; the mask beside it
  std::optional<std::string> report_html, report_json;
};

enum class ModelOutcome {
  kFinished,
  kFindings,  // the frames' findings, printed; nothing written
  kRefused,   // a request the model cannot make, told; nothing written
};

// print: what goes to standard output (the findings, the groups, the fit, the check's
// table, a line per dark); note: warnings, one sentence a call. The refusals (kRefused),
// one sentence each, go into `refusals` for the caller to tell as the run's failure.
ModelOutcome RunCameraModel(const ModelRunOptions& options, ProgressSink& progress,
                            const std::function<void(const std::string&)>& print,
                            const std::function<void(const std::string&)>& note,
                            std::vector<std::string>& refusals);

}  // namespace calibrella::report
