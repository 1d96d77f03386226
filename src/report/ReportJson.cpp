/*
 * Turns a RunReport into indented JSON text, with null standing for a value that is absent or not
 * finite. ReportJson builds the root object and calls the helpers for the frames, the two masters
 * and the check against real darks; each helper returns a finished piece for its caller to attach.
 * The JSON type keeps keys in insertion order, so the order of the assignments is the order in the
 * output. Some keys are written as null when there is nothing to say and others are left out, so
 * changing one to the other changes what a reading script must test for.
 */
#include <nlohmann/json.hpp>

#include "report/ReportWriters.h"

namespace calibrella::report {
namespace {

using Json = nlohmann::ordered_json;

// Tests whether the optional holds a value, not the value itself: an optional holding 0 is written
// as 0, and an empty one as null. That keeps "counted, none found" apart from "not counted".
template <typename T>
Json Opt(const std::optional<T>& v) {
  // Both branches are wrapped in Json because the conditional operator needs one common type.
  return v ? Json(*v) : Json(nullptr);
}

// JSON has no NaN or infinity. Testing here puts a real null in the tree, rather than leaving a
// number that turns into null only when the text is written.
Json Finite(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Gives each frame the same set of keys whether or not it could be read, so a script can index
// them without testing for presence first.
Json FrameJson(const FrameRecord& f) {
  Json j;
  j["file"] = f.file;
  j["kind"] = f.is_bias ? "bias" : "dark";
  if (f.read) {
    j["median"] = f.stats.median;
    j["sigma"] = f.stats.sigma;
    j["min"] = f.stats.min;
    j["max"] = f.stats.max;
    j["zeros"] = f.stats.zeros;
    j["saturated"] = f.stats.saturated;
    j["pixels"] = f.stats.pixels;
    j["mean"] = f.stats.mean;
    j["stddev"] = f.stats.stddev;
    j["smooth_sigma"] = f.stats.smooth_sigma;
  } else {
    // Repeats the ten keys of the branch above in the same order. A statistic added there must be
    // added here too, or unread frames will lack the key.
    for (const char* key : {"median", "sigma", "min", "max", "zeros", "saturated", "pixels", "mean",
                            "stddev", "smooth_sigma"})
      j[key] = nullptr;
  }
  j["cosmic_pixels"] = Opt(f.cosmic_pixels);
  j["cosmic_events"] = Opt(f.cosmic_events);
  j["trail_length"] = f.trail_length;
  j["cosmic_storm"] = f.cosmic_storm;
  // An empty string counts as no date and becomes null, as with the keyword and duplicate fields
  // below.
  const std::string date = CarriedValue(f, "DATE-OBS");
  j["date_obs"] = date.empty() ? Json(nullptr) : Json(date);
  j["exposure"] = Opt(f.exposure);
  j["exposure_keyword"] = f.exposure_keyword.empty() ? Json(nullptr) : Json(f.exposure_keyword);
  j["temperature"] = Opt(f.temperature);
  j["temperature_keyword"] =
      f.temperature_keyword.empty() ? Json(nullptr) : Json(f.temperature_keyword);
  j["outlier"] = f.outlier;
  // The reason is written only with the flag set; text left in the field of a frame that is not an
  // outlier stays out of the report.
  j["outlier_reason"] = f.outlier ? Json(f.outlier_reason) : Json(nullptr);
  j["duplicate_of"] = f.duplicate_of.empty() ? Json(nullptr) : Json(f.duplicate_of);
  // Can be true only when duplicate_of names a frame, so the flag never appears beside a null
  // duplicate_of.
  j["same_file"] = !f.duplicate_of.empty() && f.same_file;
  j["rejected"] = f.rejected;
  return j;
}

// A master that was not made gives null instead of an object. The thermal flag adds the negative,
// hot-pixel and rate figures, which the bias master's object does not have.
Json MasterJson(const std::optional<MasterSummary>& m, bool thermal) {
  if (!m) return nullptr;
  Json j;
  j["width"] = m->width;
  j["height"] = m->height;
  j["median"] = Finite(m->median);
  j["sigma"] = Finite(m->sigma);
  j["min"] = Finite(m->min);
  j["max"] = Finite(m->max);
  if (thermal) {
    j["negative_pixels"] = m->negatives;
    j["hot_pixels_5sigma"] = m->above5;
    j["hot_pixels_10sigma"] = m->above10;
    // The four hot_list keys appear only when a sigma or a rate was set. A given sigma is written
    // as it is; otherwise it is worked back from the threshold: with median 10, sigma 4 and
    // threshold 50 it is (50 - 10) / 4 = 10. A sigma of 0 gives null rather than a division by
    // zero.
    if (m->hot_sigma > 0 || m->hot_rate > 0) {
      // The threshold in robust sigmas above the median, also when it was given as a dark
      // current (scripts read this key since the lists were made by sigmas alone).
      j["hot_list_sigma"] = m->hot_sigma > 0 ? Json(m->hot_sigma)
                            : m->sigma > 0   ? Finite((m->hot_threshold - m->median) / m->sigma)
                                             : Json(nullptr);
      j["hot_list_rate"] = m->hot_rate > 0 ? Json(m->hot_rate) : Json(nullptr);  // ADU/s
      j["hot_list_threshold"] = Finite(m->hot_threshold);
      j["hot_list_pixels"] = m->hot.size();
    }
    // Each side is converted before multiplying, so the product cannot overflow an integer type on
    // a large sensor.
    const double pixels = double(m->width) * double(m->height);
    // Starts as an explicit array so that an empty result prints as [] and not as null; the other
    // lists built by loops do the same.
    Json by_rate = Json::array();
    // Stops at the shorter of the two lists, so three rates with two counts give two entries and
    // no read past the end.
    for (size_t k = 0; k < m->count_rates.size() && k < m->rate_counts.size(); ++k) {
      // The share is a fraction of the whole image, not a percentage: 500 pixels out of 1,000,000
      // give 0.0005. An image of no pixels gives null.
      by_rate.push_back(
          {{"rate", m->count_rates[k]},
           {"pixels", m->rate_counts[k]},
           {"share", pixels > 0 ? Json(double(m->rate_counts[k]) / pixels) : Json(nullptr)}});
    }
    j["hot_pixels_by_rate"] = std::move(by_rate);
  }
  // Empty means leave their key out altogether, unlike the null used for single values, so readers
  // must test for presence.
  if (!m->column_means.empty()) j["column_means"] = m->column_means;
  if (!m->row_means.empty()) j["row_means"] = m->row_means;
  j["histogram"] = {{"low", Finite(m->hist_low)},
                    {"high", Finite(m->hist_high)},
                    {"below", m->below_range},
                    {"above", m->above_range},
                    {"value_step", m->value_step > 0 ? Json(m->value_step) : Json(nullptr)},
                    {"counts", m->histogram}};
  return j;
}

// The list of non-scaling pixels is not embedded: only its length goes in, with list_file as the
// name to look under, or null when that name is empty.
Json DarkCheckJson(const DarkCheck& c, const std::string& list_file) {
  Json j;
  j["stack_exposure"] = Finite(c.stack_exposure);
  j["stack_temperature"] = Opt(c.stack_temperature);
  j["bias_frames"] = c.bias_frames;
  j["dark_frames"] = c.dark_frames;
  j["bias_frame_noise"] = Opt(c.bias_noise);  // ADU, from pairs of distinct bias frames
  j["bias_frame_noise_from_gain"] = c.bias_noise_from_gain;
  j["dark_frame_noise"] = Opt(c.dark_noise);     // ADU, from pairs of distinct dark frames
  j["gain_estimate"] = Opt(c.gain);              // e-/ADU, photon transfer
  j["gain_estimate_error"] = Opt(c.gain_error);  // its relative standard error
  j["header_gain"] = Opt(c.header_gain);
  // The keyword is tied to the gain, so it is null whenever no gain came from the header, even if
  // the field holds text.
  j["header_gain_keyword"] = c.header_gain ? Json(c.header_gain_keyword) : Json(nullptr);
  j["pixel_noise_gain"] = Finite(c.used_gain);  // e-/ADU, for each pixel's own shot noise
  j["pixel_noise_gain_source"] =
      c.used_gain_source.empty() ? Json(nullptr) : Json(c.used_gain_source);
  j["duplicates"] = c.duplicates;
  j["thermal_median"] = Finite(c.thermal_median);
  j["thermal_rate"] = Finite(c.thermal_rate);  // ADU/s
  j["fit_slope"] = Opt(c.fit_slope);           // ADU/s
  j["fit_intercept"] = Opt(c.fit_intercept);   // ADU
  j["non_scaling_sigmas"] = kNonScalingSigmas;
  j["non_scaling_pixels"] = c.non_scaling.size();
  j["non_scaling_file"] = list_file.empty() ? Json(nullptr) : Json(list_file);
  // Darks at another temperature predicted through a temperature term: only when one was given.
  if (c.temperature_basis) j["temperature_basis"] = *c.temperature_basis;
  // The camera_model key exists only when the check has a model. Its three lists are built first
  // and then placed in one nested literal.
  if (c.model) {
    const CheckModelSummary& m = *c.model;
    Json sets = Json::array();
    for (const CheckModelSummary::Set& set : m.dark_sets)
      sets.push_back({{"exposure", Finite(set.exposure)},
                      {"temperature", Finite(set.temperature)},
                      {"frames", set.count}});
    Json left_out = Json::array();
    for (const CheckModelSummary::LeftOut& l : m.left_out)
      left_out.push_back({{"exposure", Finite(l.exposure)},
                          {"temperature", Finite(l.temperature)},
                          {"mean_offset", Finite(l.mean)},
                          {"model_sigma", Finite(l.sigma)}});
    Json bias = Json::array();
    // Added one at a time so that each temperature passes through Finite; assigning the whole
    // vector would skip that test.
    for (double t : m.bias_temperatures) bias.push_back(Finite(t));
    j["camera_model"] = {{"file", m.file},
                         {"reference_temperature", Finite(m.reference_temperature)},
                         {"bias_temperatures", bias},
                         {"dark_sets", sets},
                         {"doubling_given", m.given},
                         {"doubling_bulk",
                          {{"td", Finite(m.bulk_td)},
                           {"uncertainty", Opt(m.bulk_uncertainty)},
                           {"pixels", m.bulk_pixels}}},
                         {"doubling_hot",
                          {{"td", Finite(m.hot_td)},
                           {"uncertainty", Opt(m.hot_uncertainty)},
                           {"pixels", m.hot_pixels}}},
                         {"own_doubling_pixels", m.own_td_pixels},
                         {"leave_out", left_out}};
  }
  Json rows = Json::array();
  for (const DarkCheckRow& r : c.rows) {
    Json row;
    row["file"] = r.file;
    row["exposure"] = Finite(r.exposure);
    row["temperature"] = Opt(r.temperature);
    row["temperature_delta"] = Opt(r.temperature_delta);
    row["scale"] = Finite(r.scale);
    // Left out when unset, where the row's other optional values are written as null.
    if (r.temperature_factor) row["temperature_factor"] = Finite(*r.temperature_factor);
    row["predicted_level"] = Finite(r.predicted_level);
    row["measured_level"] = Finite(r.measured_level);
    row["mean_offset"] = Finite(r.mean_offset);
    row["median_offset"] = Finite(r.median_offset);
    row["offset_share"] = Opt(r.offset_share);
    row["median_abs_difference"] = Finite(r.median_abs);
    row["sigma"] = Finite(r.sigma);
    row["frame_noise"] = Opt(r.frame_noise);
    row["master_noise"] = Opt(r.master_noise);
    row["predicted_sigma"] = Opt(r.predicted_sigma);
    row["hot_threshold"] = Finite(r.hot_threshold);
    row["hot_real"] = r.hot_real;
    row["hot_synthetic"] = r.hot_synthetic;
    row["hot_both"] = r.hot_both;
    row["hot_recall"] = Opt(r.recall);
    row["hot_precision"] = Opt(r.precision);
    row["hot_scale"] = Opt(r.hot_scale);
    row["non_scaling"] = r.non_scaling;
    row["non_scaling_hot"] = r.non_scaling_hot;
    row["hot_below"] = r.hot_below;
    row["hot_below_value"] = Opt(r.hot_below_value);
    row["hot_saturate"] = r.hot_saturate;
    row["blocks"] = r.blocks;
    row["blocks_off"] = r.blocks_off;
    // The zone's corners and excess are written only when at least one block is off; with a count
    // of 0 the fields are ignored and the key is null.
    row["zone"] = r.blocks_off == 0 ? Json(nullptr)
                                    : Json({{"x0", r.zone_x0},
                                            {"x1", r.zone_x1},
                                            {"y0", r.zone_y0},
                                            {"y1", r.zone_y1},
                                            {"excess", Finite(r.zone_excess)}});
    // Follows the same pattern as the zone: the slopes and the direction are read only when the
    // gradient flag is set.
    row["gradient"] = !r.gradient ? Json(nullptr)
                                  : Json({{"slope_x", Finite(r.gradient_x)},
                                          {"slope_y", Finite(r.gradient_y)},
                                          {"low", Finite(r.gradient_low)},
                                          {"high", Finite(r.gradient_high)},
                                          {"towards", r.gradient_towards}});
    row["synthetic_clamped"] = r.synthetic_clamped;
    row["within_noise"] = r.within_noise;
    row["verdict"] = r.verdict;
    // The row can be moved from because the loop declares a fresh one on each pass.
    rows.push_back(std::move(row));
  }
  j["darks"] = std::move(rows);
  j["skipped"] = c.skipped;
  return j;
}

}  // namespace

// Assembles the root object from top to bottom in output order and returns it indented by two
// spaces, ending in a newline.
std::string ReportJson(const RunReport& r) {
  Json j;
  j["program"] = "Calibrella";
  j["version"] = r.version;
  j["outcome"] = r.outcome;
  Json run;
  // Without a context the run object still exists, but holds just the two folder lists added after
  // this block.
  if (r.context) {
    const RunContext& c = *r.context;
    run["date"] = c.date;
    run["times"] = c.times;
    run["base_name"] = c.base_name;
    run["dark_dir"] = c.dark_dir;
    run["minimum_count"] = c.minimum_count;
    run["report_html"] = Opt(c.outputs.report_html);
    run["report_json"] = Opt(c.outputs.report_json);
    run["masters_dir"] = Opt(c.outputs.masters_dir);
    run["hot_pixels"] = Opt(c.outputs.hot_pixels);
    // A rate or sigma that is not above zero is reported as null, meaning none was set.
    run["hot_rate"] = c.outputs.HotRate() > 0 ? Json(c.outputs.HotRate()) : Json(nullptr);
    run["hot_sigma"] = c.outputs.HotSigma() > 0 ? Json(c.outputs.HotSigma()) : Json(nullptr);
    run["provenance"] = c.outputs.provenance;
    run["reject_outliers"] = c.outputs.reject_outliers;
    if (!c.outputs.check_darks.empty()) {
      run["check_darks"] = c.outputs.check_darks;
      run["check_darks_list"] = Opt(c.outputs.check_darks_list);
    }
  }
  run["bias_folders"] = r.bias_folders;
  run["dark_folders"] = r.dark_folders;
  j["run"] = std::move(run);
  j["findings"] = r.findings;
  j["notes"] = r.notes;
  j["alerts"] = r.alerts;
  j["duplicates"] = r.duplicates;
  j["actions"] = r.actions;
  // Without an effect the key is still written, as null, whereas dark_check further down is left
  // out when absent.
  if (r.outlier_effect) {
    const OutlierEffect& e = *r.outlier_effect;
    j["outlier_effect"] = {{"rejected", e.rejected},
                           {"bias_files", e.bias_files},
                           {"dark_files", e.dark_files},
                           {"bias_median_with", Opt(e.bias_with)},
                           {"bias_median_without", Opt(e.bias_without)},
                           {"thermal_median_with", Opt(e.thermal_with)},
                           {"thermal_median_without", Opt(e.thermal_without)}};
  } else {
    j["outlier_effect"] = nullptr;
  }
  Json frames = Json::array();
  for (const FrameRecord& f : r.frames) frames.push_back(FrameJson(f));
  j["frames"] = std::move(frames);
  const SetSummary& s = r.set;
  Json set;
  set["temperature_min"] = Opt(s.temperature_min);
  set["temperature_max"] = Opt(s.temperature_max);
  // Only the minimum is tested before both are dereferenced, so the two must be set together. From
  // -10.5 to -9.0 the spread is 1.5.
  set["temperature_spread"] =
      s.temperature_min ? Json(*s.temperature_max - *s.temperature_min) : Json(nullptr);
  set["dark_current_factor"] = Opt(s.dark_current_factor);
  // Fixed text, not taken from the report, so it is written even when the factor above it is null.
  set["dark_current_assumption"] = "dark current doubles every 6 degrees C";
  set["bias_level"] = Opt(s.bias_level);
  set["read_noise"] = Opt(s.read_noise);
  set["read_noise_pairs"] = s.read_noise_pairs;
  set["dark_exposure"] = Finite(s.dark_exposure);
  set["thermal_median"] = Opt(s.thermal_median);
  set["thermal_rate"] = Opt(s.thermal_rate);
  set["negative_thermal_share"] = Opt(s.negative_share);
  set["hot_pixels_5sigma"] = Opt(s.hot5);
  set["hot_pixels_10sigma"] = Opt(s.hot10);
  set["gain"] = Opt(s.gain);  // e-/ADU
  set["gain_keyword"] = s.gain ? Json(s.gain_keyword) : Json(nullptr);
  set["read_noise_e"] = Opt(s.read_noise_e);
  set["thermal_rate_e"] = Opt(s.thermal_rate_e);  // e-/s
  j["set"] = std::move(set);
  // Both keys are present in each report, null for a master that is missing; the second argument
  // asks for the thermal figures.
  j["masters"] = {{"bias", MasterJson(r.bias, false)}, {"thermal", MasterJson(r.thermal, true)}};
  Json darks = Json::array();
  for (const DarkRecord& d : r.darks) {
    darks.push_back({{"file", d.file},
                     {"time", d.time},
                     {"scale", Finite(d.scale)},
                     {"clamped_low", d.clamped_low},
                     {"clamped_high", d.clamped_high},
                     {"extrapolated", d.extrapolated}});
  }
  j["darks"] = std::move(darks);
  // The file name is passed separately because it belongs to the run's report and not to the check
  // itself. The "darks" inside this object are the rows of the check, distinct from the root's
  // "darks" above.
  if (r.dark_check) j["dark_check"] = DarkCheckJson(*r.dark_check, r.non_scaling_file);
  // Names are bytes as given; a name that is not UTF-8 is written with replacement marks
  // rather than stopping the report.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace calibrella::report
