// The outputs a run is asked for besides the dark files, as plain values: the output plan
// (outputs/OutputPlan.h) writes them, the report tells them. Each field is set by one row of
// the option table (outputs/OptionTable.h); without any, a run writes exactly the dark
// series.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/MasterStats.h"

namespace calibrella::report {

struct OutputOptions {
  std::optional<std::string> report_html;  // the HTML page
  std::optional<std::string> report_json;  // the same figures in JSON
  std::optional<std::string> masters_dir;  // bias_master.fit and thermal_master.fit
  std::optional<std::string> hot_pixels;   // the hot-pixel list; its mask beside it
  // The list's threshold: a dark current in ADU/s, or, when hot_sigma is above 0 instead,
  // robust sigmas above the thermal master's median.
  double hot_rate = kDefaultHotRate;
  double hot_sigma = 0;
  bool provenance = false;  // HISTORY and counts in every dark file
  // Frames that stand out from the others of their kind (MarkOutliers) are left out of the
  // stacks: every frame is read once more, before the run, to find them.
  bool reject_outliers = false;
  // Real darks of any exposure to compare with the synthetic darks of their exposures
  // (analysis/DarkCheck.h), once the masters exist; the pixels that do not scale go to
  // check_darks_list (with its mask beside it) when one is given.
  std::vector<std::string> check_darks;
  std::optional<std::string> check_darks_list;
  // The doubling temperature (°C) the check predicts real darks at another temperature with
  // (the camera model's temperature term); without it they are skipped, with their reason.
  std::optional<double> check_doubling_temperature;
  // Or a camera model file (model/CameraModel.h) whose temperature term predicts them: its
  // populations' and pixels' own doubling temperatures.
  std::optional<std::string> check_model;
  // Where a report named "-" goes (a command line's standard output); without it "-" is a
  // file of that name. Set by the front end, not by an option.
  std::function<void(const std::string&)> standard_output;

  bool Any() const {
    return report_html || report_json || masters_dir || hot_pixels || provenance ||
           reject_outliers || !check_darks.empty();
  }
  bool Report() const { return report_html || report_json; }
  // The masters' summaries (the report, the hot list).
  bool Summaries() const { return Report() || hot_pixels; }
  // The hot list's rule as it applies: robust sigmas when hot_sigma is above 0, else a dark
  // current; both 0 without a hot list.
  double HotSigma() const { return hot_pixels ? hot_sigma : 0; }
  double HotRate() const { return hot_pixels && !(hot_sigma > 0) ? hot_rate : 0; }
};

}  // namespace calibrella::report
