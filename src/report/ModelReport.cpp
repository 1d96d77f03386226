/*
 * Turns the result of a camera model run into two texts: an indented JSON document for scripts and
 * a Spanish HTML page for people. Both builders read the same ModelReportData, keep no state
 * between calls and return the whole text, so storing it is left to the caller. The JSON turns the
 * non-finite values it passes through Num into null. The page rounds to fixed decimals, leaves out
 * sections that have no rows, and adds a chart that page::Chart draws from the leave-out rows.
 */
#include "report/ModelReport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "analysis/Texts.h"
#include "report/PageParts.h"

namespace calibrella::report {
namespace {

using nlohmann::ordered_json;

// Every number written is the number: a non-finite one is null.
ordered_json Num(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

// An uncertainty that was not set and one that is not finite both come out as null; the key is
// present either way.
ordered_json Doubling(const model::Doubling& d) {
  ordered_json j;
  j["td_c"] = Num(d.td);
  j["uncertainty_c"] = d.uncertainty ? Num(*d.uncertainty) : ordered_json(nullptr);
  j["pixels"] = d.pixels;
  return j;
}

std::string F(double v, int decimals) { return FixedText(v, decimals); }

// A number to 0.01 without trailing zeros: "300", "-10.2".
std::string Compact(double v) {
  std::string s = FixedText(v, 2);
  // Zeros are stripped only when there is a decimal point: without this test a text such as "300"
  // would lose its own zeros and become "3". Rounding has already happened, so 0.001 ends as "0".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

std::string ModelReportJson(const ModelReportData& data) {
  // The model is held by pointer and is null by default, so the caller must set it, and keep it
  // alive, before asking for either form.
  const model::CameraModel& m = *data.model;
  ordered_json j;
  j["program"] = "calibrella";
  j["version"] = CALIBRELLA_VERSION;
  j["started_utc"] = data.started;
  // Made an array from the start so that a run without groups writes [] and not null, which a
  // default-constructed ordered_json would give. The rows and darks below do the same.
  ordered_json groups = ordered_json::array();
  for (const model::FrameGroup& g : data.groups) {
    // Each inner pair starts with a string, so the library reads these braces as one object and
    // not as an array of pairs.
    groups.push_back({{"kind", g.bias ? "bias" : "dark"},
                      {"exposure_s", Num(g.exposure)},
                      {"temperature_c", Num(g.temperature)},
                      {"frames", g.files.size()},
                      {"stacked", g.Stacked()},
                      {"files", g.files}});
  }
  j["groups"] = groups;
  ordered_json cam;
  const model::CameraIdentity& id = m.Camera();
  cam["width"] = id.width;
  cam["height"] = id.height;
  cam["instrument"] = id.instrument;
  cam["xbinning"] = id.xbinning;
  cam["ybinning"] = id.ybinning;
  cam["gain"] = id.gain;
  cam["offset"] = id.offset;
  cam["readout_mode"] = id.readout_mode;
  ordered_json mj;
  mj["camera"] = cam;
  mj["reference_temperature_c"] = Num(m.ReferenceTemperature());
  mj["reference_exposure_s"] = Num(m.ReferenceExposure());
  // Two plain numbers in braces become an array: [min, max].
  mj["dark_temperatures_c"] = {Num(m.MinTemperature()), Num(m.MaxTemperature())};
  mj["bias_temperatures_c"] = m.BiasTemperatures();
  mj["exposures_s"] = m.Exposures();
  mj["doubling_given"] = m.DoublingGiven();
  // Both doublings are written whatever their value. The page takes a bulk td that is not above
  // zero as unknown, so a script has to make the same test on td_c.
  mj["doubling_bulk"] = Doubling(m.BulkDoubling());
  mj["doubling_hot"] = Doubling(m.HotDoubling());
  mj["own_doubling_pixels"] = m.OwnTdPixels();
  mj["bending_pixels"] = m.BendingPixels();
  j["model"] = mj;
  ordered_json rows = ordered_json::array();
  for (const model::LeaveOutRow& r : data.check.rows) {
    ordered_json row;
    row["dark"] = r.what;
    row["exposure_s"] = Num(r.exposure);
    row["temperature_c"] = Num(r.temperature);
    row["frames"] = r.frames;
    row["alone_at_its_temperature"] = r.other_temperature;
    // A refused row carries its reason in place of the measurements, so a script should look for
    // the "refused" key before reading the levels. The verdict is written in both cases.
    if (r.refused) {
      row["refused"] = *r.refused;
    } else {
      row["measured_level_adu"] = Num(r.measured_level);
      row["predicted_level_adu"] = Num(r.predicted_level);
      row["mean_offset_adu"] = Num(r.mean_offset);
      row["sigma_adu"] = Num(r.sigma);
      row["predicted_sigma_adu"] = Num(r.predicted_sigma);
      row["not_following"] = r.not_following;
      row["within_noise"] = r.within_noise;
    }
    row["verdict"] = r.verdict;
    rows.push_back(row);
  }
  j["leave_out"] = rows;
  ordered_json darks = ordered_json::array();
  for (const auto& d : data.darks) {
    darks.push_back({{"file", d.file},
                     {"exposure_s", Num(d.request.exposure)},
                     {"temperature_c", Num(d.request.temperature)},
                     {"expected_error_adu", Num(d.expected.sigma_adu)},
                     {"expected_mean_adu", Num(d.expected.mean_adu)},
                     {"basis", d.expected.basis},
                     {"warnings", d.warnings},
                     {"clamped_pixels", d.clamped}});
  }
  j["darks"] = darks;
  j["refusals"] = data.refusals;
  return j.dump(2) + "\n";
}

std::string ModelReportHtml(const ModelReportData& data) {
  using page::Esc;
  const model::CameraModel& m = *data.model;
  // The run's page's style; the verdicts and the dark's notes take room enough to stay a
  // line or two, the table scrolling inside its box on a narrow screen.
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Calibrella: modelo de la cámara</title><style>";
  h += page::kStyle;
  // These rules must follow the shared style. The one for td.w is exactly as specific as the
  // shared ".scroll td.l", so for a cell with both classes the later rule wins: 22em here over 9em
  // there.
  h += ".scroll table.fit{width:auto}.scroll table.fit,.scroll table.fit td.l{min-width:0}"
       ".scroll td.n{white-space:nowrap}.scroll td.w{min-width:22em}\n</style></head><body>\n";
  h += "<h1>Modelo de la cámara</h1><div class=\"sub\">Calibrella " +
       std::string(CALIBRELLA_VERSION) + " · " + Esc(data.started) + " UTC</div>\n";
  // Key and value go into the page as they are, because the equation needs its superscript markup.
  // Text from outside, such as a file name, would have to pass through Esc first.
  const auto row = [](const std::string& key, const std::string& value) {
    return "<tr><td>" + key + "</td><td>" + value + "</td></tr>";
  };
  h += "<h2>El modelo</h2><table class=\"kv\">";
  // The rate doubles with every Td degrees above T0: with T0 = -10 and Td = 6, a sensor at 2 °C
  // gives the exponent 12 / 6 = 2, four times the rate at T0.
  h += row("Ecuación", "dark(t, T) = bias(T) + offset + ritmo(T0) · t · 2<sup>(T − T0) / Td</sup>");
  h += row("Temperatura de referencia T0", F(m.ReferenceTemperature(), 2) + " °C");
  h += row("Temperaturas de los darks",
           "de " + F(m.MinTemperature(), 2) + " a " + F(m.MaxTemperature(), 2) + " °C");
  const auto td = [](const model::Doubling& d) {
    std::string s = F(d.td, 2) + " °C";
    if (d.uncertainty) s += " ± " + F(*d.uncertainty, 3);
    return s + " (" + std::to_string(d.pixels) + " píxeles)";
  };
  // The bulk value decides for the whole block: without it the hot pixels' doubling and the two
  // pixel counts are left out as well.
  if (m.BulkDoubling().td > 0) {
    const std::string given = m.DoublingGiven() ? " (dada)" : "";
    h += row("Temperatura de duplicación Td, píxeles normales", td(m.BulkDoubling()) + given);
    h += row("Td, píxeles calientes", td(m.HotDoubling()) + given);
    h += row("Píxeles con su propia Td", std::to_string(m.OwnTdPixels()));
    h += row("Píxeles cuyo dark se curva", std::to_string(m.BendingPixels()));
  } else {
    h += row("Temperatura de duplicación Td",
             "No se conocen: los darks son de una sola temperatura.");
  }
  h += "</table>\n";
  if (!data.groups.empty()) {
    h += "<h2>Grupos de fotogramas</h2>\n<div class=\"scroll\"><table class=\"fit\"><tr><th "
         "class=\"l\">tipo</th><th>exposición "
         "(s)</th><th>temperatura (°C)</th><th>fotogramas</th></tr>\n";
    for (const model::FrameGroup& g : data.groups)
      h += "<tr><td class=\"l n\">" + std::string(g.bias ? "bias" : "dark") + "</td><td>" +
           Compact(g.exposure) + "</td><td>" + F(g.temperature, 2) + "</td><td>" +
           std::to_string(g.files.size()) + "</td></tr>\n";
    h += "</table></div>\n";
  }
  if (!data.check.rows.empty()) {
    h += "<h2>Cada dark real, predicho sin él</h2>\n<div class=\"scroll\"><table><tr>"
         "<th class=\"l\">dark</th><th>nivel medido</th><th>predicho</th><th>desviación "
         "media</th><th>sigma</th><th>ruido</th><th>no siguen</th><th class=\"l\">veredicto</th>"
         "</tr>\n";
    for (const model::LeaveOutRow& r : data.check.rows) {
      // The verdict spans the seven columns after the name, matching the eight headings above; a
      // column added there needs this span widened too.
      if (r.refused) {
        h += "<tr class=\"out\"><td class=\"l n\">" + Esc(r.what) +
             "</td><td colspan=\"7\" class=\"l w\">" + Esc(r.verdict) + "</td></tr>\n";
        continue;
      }
      h += std::string("<tr") + (r.within_noise ? "" : " class=\"out\"") + "><td class=\"l n\">" +
           Esc(r.what) + "</td><td>" + F(r.measured_level, 2) + "</td><td>" +
           F(r.predicted_level, 2) + "</td><td>" + F(r.mean_offset, 2) + "</td><td>" +
           F(r.sigma, 2) + "</td><td>" + F(r.predicted_sigma, 2) + "</td><td>" +
           std::to_string(r.not_following) + "</td><td class=\"l w\">" + Esc(r.verdict) +
           "</td></tr>\n";
    }
    h += "</table></div>\n";
    // The chart: dark level (median, above the bias) against exposure; one colour per
    // temperature of the fit (temperatures within the grouping tolerance of the first of
    // theirs share it), measured as dots, predicted without each dark as rings.
    std::map<double, int> temps;
    // Equal temperatures collapse into one key and the map keeps the keys ascending, which the
    // grouping below relies on. The 0 is a placeholder until the key gets its colour.
    for (const model::LeaveOutRow& r : data.check.rows)
      if (!r.refused) temps.emplace(r.temperature, 0);
    int k = -1;
    double first = 0;
    std::map<int, std::pair<double, int>> labels;  // colour: sum of temperatures, count
    for (auto& t : temps) {
      // The distance is taken from the first temperature of the group, not from the previous one,
      // so a slow drift cannot chain into one colour. If the tolerance were 0.5, then -10.0, -9.7
      // and -9.4 would get colours 0, 0 and 1, since -9.4 is 0.6 from -10.0.
      if (k < 0 || t.first - first > model::kGroupTemperatureTolerance) {
        ++k;
        first = t.first;
      }
      t.second = k;
      // The legend shows the mean of a colour's distinct temperatures, so one shared by ten darks
      // weighs no more than one with a single dark.
      labels[k].first += t.first;
      labels[k].second += 1;
    }
    const char* colours[] = {"#2e86c1", "#c0392b", "#27ae60", "#7d3c98", "#d68910", "#5d6d7e"};
    std::vector<page::Series> measured, predicted;
    // Colour numbers run from 0 without gaps and come out in order, so the series for colour n
    // sits at index n of both vectors. The lookup by index further down depends on it.
    for (const auto& [index, label] : labels) {
      const std::string colour = colours[index % 6];
      measured.push_back({F(label.first / label.second, 1) + " °C", colour, {}, {}, {}, {}});
      measured.back().joined = false;
      predicted.push_back({"", colour, {}, {}, {}, {}});
      predicted.back().joined = false;
      predicted.back().rings = true;
    }
    for (const model::LeaveOutRow& r : data.check.rows) {
      if (r.refused) continue;
      // Refused rows are skipped in both passes, so this key was stored by the first one and the
      // lookup inserts nothing.
      const size_t index = size_t(temps[r.temperature]);
      measured[index].x.push_back(r.exposure);
      measured[index].y.push_back(r.measured_level);
      // Chart escapes names and labels itself, so the raw text goes in; escaping it here too would
      // show the entities to the reader.
      measured[index].labels.push_back(r.what + ": medido " + F(r.measured_level, 2) + " ADU");
      predicted[index].x.push_back(r.exposure);
      predicted[index].y.push_back(r.predicted_level);
      predicted[index].labels.push_back(r.what + ": predicho " + F(r.predicted_level, 2) + " ADU");
    }
    // The rings first, unnamed: the legend names the measured series, one per colour.
    std::vector<page::Series> lines = std::move(predicted);
    // Chart walks the series from the last and ends its legend at the first empty name, so the
    // named dots must come after the unnamed rings; the other way round the legend would be empty.
    // The dots are also painted over the rings.
    for (page::Series& line : measured) lines.push_back(std::move(line));
    h += "<h2>Nivel de dark contra exposición</h2>\n<div class=\"card\">" +
         page::Chart("Nivel de dark contra exposición", "exposición t (s)",
                     "nivel sobre el bias (ADU)", lines) +
         "<div class=\"sub\">Puntos: medido (mediana sobre el bias); círculos: predicho sin ese "
         "dark; un color por temperatura.</div></div>\n";
  }
  if (!data.darks.empty()) {
    h += "<h2>Darks hechos</h2>\n<div class=\"scroll\"><table><tr><th class=\"l\">fichero</th>"
         "<th>exposición (s)</th><th>temperatura (°C)</th><th>error esperado (ADU)</th>"
         "<th class=\"l\">según</th></tr>\n";
    for (const auto& d : data.darks) {
      // Basis and warnings are joined into one text, as in "basis. first. second", and escaped
      // once as a whole.
      std::string notes = d.expected.basis;
      for (const std::string& w : d.warnings) notes += ". " + w;
      h += "<tr><td class=\"l n\">" + Esc(d.file) + "</td><td>" + Compact(d.request.exposure) +
           "</td><td>" + F(d.request.temperature, 2) + "</td><td>" + F(d.expected.sigma_adu, 2) +
           "</td><td class=\"l w\">" + Esc(notes) + "</td></tr>\n";
    }
    h += "</table></div>\n";
  }
  // Refusals do not depend on the darks section, so a run that made no dark still shows them.
  for (const std::string& r : data.refusals) h += "<div class=\"box bad\">" + Esc(r) + "</div>\n";
  h += "</body></html>\n";
  return h;
}

}  // namespace calibrella::report
