#include "report/ModelReport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "analysis/Texts.h"

namespace calibrella::report {
namespace {

using nlohmann::ordered_json;

// Every number written is the number: a non-finite one is null.
ordered_json Num(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

ordered_json Doubling(const model::Doubling& d) {
  ordered_json j;
  j["td_c"] = Num(d.td);
  j["uncertainty_c"] = d.uncertainty ? Num(*d.uncertainty) : ordered_json(nullptr);
  j["pixels"] = d.pixels;
  return j;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string F(double v, int decimals) { return FixedText(v, decimals); }

// A number to 0.01 without trailing zeros: "300", "-10.2".
std::string Compact(double v) {
  std::string s = FixedText(v, 2);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

std::string ModelReportJson(const ModelReportData& data) {
  const model::CameraModel& m = *data.model;
  ordered_json j;
  j["program"] = "calibrella";
  j["version"] = CALIBRELLA_VERSION;
  j["started_utc"] = data.started;
  ordered_json groups = ordered_json::array();
  for (const model::FrameGroup& g : data.groups) {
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
  mj["dark_temperatures_c"] = {Num(m.MinTemperature()), Num(m.MaxTemperature())};
  mj["bias_temperatures_c"] = m.BiasTemperatures();
  mj["exposures_s"] = m.Exposures();
  mj["doubling_given"] = m.DoublingGiven();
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
  const model::CameraModel& m = *data.model;
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<title>Calibrella: modelo de la cámara</title><style>"
      "body{font-family:sans-serif;margin:2em;max-width:60em}table{border-collapse:collapse}"
      "td,th{border:1px solid #bbb;padding:2px 8px;text-align:right}th{background:#eee}"
      "td.t,th.t{text-align:left}.bad{color:#a00}</style></head><body>\n"
      "<h1>Modelo de la cámara</h1>\n";
  h += "<p>dark(t, T) = bias(T) + offset + ritmo(T0) · t · 2<sup>(T − T0) / Td</sup>; T0 = " +
       F(m.ReferenceTemperature(), 2) + " °C. Darks de " + F(m.MinTemperature(), 2) + " a " +
       F(m.MaxTemperature(), 2) + " °C.</p>\n";
  const auto td = [](const model::Doubling& d) {
    std::string s = F(d.td, 2) + " °C";
    if (d.uncertainty) s += " ± " + F(*d.uncertainty, 3);
    return s + " (" + std::to_string(d.pixels) + " píxeles)";
  };
  h += "<h2>Temperaturas de duplicación</h2>\n<p>";
  if (m.BulkDoubling().td > 0) {
    h += std::string(m.DoublingGiven() ? "Dada: " : "") + "píxeles normales " +
         td(m.BulkDoubling()) + "; píxeles calientes " + td(m.HotDoubling()) +
         "; con la suya propia " + std::to_string(m.OwnTdPixels()) +
         "; su dark se curva: " + std::to_string(m.BendingPixels()) + ".";
  } else {
    h += "No se conocen: los darks son de una sola temperatura.";
  }
  h += "</p>\n";
  if (!data.groups.empty()) {
    h += "<h2>Grupos de fotogramas</h2>\n<table><tr><th>tipo</th><th>exposición (s)</th>"
         "<th>temperatura (°C)</th><th>fotogramas</th></tr>\n";
    for (const model::FrameGroup& g : data.groups)
      h += "<tr><td class=t>" + std::string(g.bias ? "bias" : "dark") + "</td><td>" +
           Compact(g.exposure) + "</td><td>" + F(g.temperature, 2) + "</td><td>" +
           std::to_string(g.files.size()) + "</td></tr>\n";
    h += "</table>\n";
  }
  if (!data.check.rows.empty()) {
    h += "<h2>Cada dark real, predicho sin él</h2>\n<table><tr><th>dark</th><th>nivel medido</th>"
         "<th>predicho</th><th>desviación media</th><th>sigma</th><th>ruido</th>"
         "<th>no siguen</th><th>veredicto</th></tr>\n";
    for (const model::LeaveOutRow& r : data.check.rows) {
      if (r.refused) {
        h += "<tr><td class=t>" + Escape(r.what) + "</td><td colspan=7 class=t>" +
             Escape(r.verdict) + "</td></tr>\n";
        continue;
      }
      h += "<tr><td class=t>" + Escape(r.what) + "</td><td>" + F(r.measured_level, 2) +
           "</td><td>" + F(r.predicted_level, 2) + "</td><td>" + F(r.mean_offset, 2) + "</td><td>" +
           F(r.sigma, 2) + "</td><td>" + F(r.predicted_sigma, 2) + "</td><td>" +
           std::to_string(r.not_following) + "</td><td class=\"t" + (r.within_noise ? "" : " bad") +
           "\">" + Escape(r.verdict) + "</td></tr>\n";
    }
    h += "</table>\n";
    // The chart: dark level (median, above the bias) against exposure; one colour per
    // temperature, measured as dots, predicted without each dark as rings.
    double tmax = 1, lmax = 1, lmin = 0;
    std::map<double, int> temps;
    for (const model::LeaveOutRow& r : data.check.rows) {
      if (r.refused) continue;
      tmax = std::max(tmax, r.exposure);
      lmax = std::max({lmax, r.measured_level, r.predicted_level});
      lmin = std::min({lmin, r.measured_level, r.predicted_level});
      temps.emplace(r.temperature, 0);
    }
    // One colour per temperature of the fit: temperatures within a degree of the first of
    // theirs share it.
    int k = -1;
    double first = 0;
    std::map<int, std::pair<double, int>> labels;  // colour: sum of temperatures, count
    for (auto& t : temps) {
      if (k < 0 || t.first - first > model::kGroupTemperatureTolerance) {
        ++k;
        first = t.first;
      }
      t.second = k;
      labels[k].first += t.first;
      labels[k].second += 1;
    }
    const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
    const double W = 560, H = 320, L = 60, B = 40;
    const auto px = [&](double t) { return L + t / tmax * (W - L - 10); };
    const auto py = [&](double v) { return H - B - (v - lmin) / (lmax - lmin) * (H - B - 10); };
    h += "<h2>Nivel de dark contra exposición</h2>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "width=\"" +
         F(W, 0) + "\" height=\"" + F(H, 0) +
         "\"><rect width=\"100%\" "
         "height=\"100%\" fill=\"white\"/><line x1=\"" +
         F(L, 0) + "\" y1=\"" + F(H - B, 0) + "\" x2=\"" + F(W - 10, 0) + "\" y2=\"" + F(H - B, 0) +
         "\" stroke=\"black\"/><line x1=\"" + F(L, 0) + "\" y1=\"10\" x2=\"" + F(L, 0) +
         "\" y2=\"" + F(H - B, 0) + "\" stroke=\"black\"/><text x=\"" + F(W / 2, 0) + "\" y=\"" +
         F(H - 8, 0) + "\" font-size=\"12\">exposición (s), 0 a " + Compact(tmax) +
         "</text><text x=\"4\" y=\"14\" "
         "font-size=\"12\">ADU sobre el bias, hasta " +
         F(lmax, 0) + "</text>\n";
    for (const model::LeaveOutRow& r : data.check.rows) {
      if (r.refused) continue;
      const char* c = colours[temps[r.temperature] % 6];
      h += "<circle cx=\"" + F(px(r.exposure), 1) + "\" cy=\"" + F(py(r.measured_level), 1) +
           "\" r=\"3\" fill=\"" + c + "\"><title>" + Escape(r.what) + ": medido " +
           F(r.measured_level, 2) + "</title></circle><circle cx=\"" + F(px(r.exposure), 1) +
           "\" cy=\"" + F(py(r.predicted_level), 1) + "\" r=\"6\" fill=\"none\" stroke=\"" + c +
           "\"><title>" + Escape(r.what) + ": predicho " + F(r.predicted_level, 2) +
           "</title></circle>\n";
    }
    int row = 0;
    for (const auto& [index, label] : labels)
      h += "<text x=\"" + F(L + 10, 0) + "\" y=\"" + F(24 + 14 * row++, 0) +
           "\" font-size=\"12\" fill=\"" + colours[index % 6] + "\">" +
           F(label.first / label.second, 1) + " °C</text>\n";
    h += "</svg>\n<p>Puntos: medido; círculos: predicho sin ese dark.</p>\n";
  }
  if (!data.darks.empty()) {
    h += "<h2>Darks hechos</h2>\n<table><tr><th>fichero</th><th>exposición (s)</th>"
         "<th>temperatura (°C)</th><th>error esperado (ADU)</th><th>según</th></tr>\n";
    for (const auto& d : data.darks) {
      std::string notes = d.expected.basis;
      for (const std::string& w : d.warnings) notes += ". " + w;
      h += "<tr><td class=t>" + Escape(d.file) + "</td><td>" + Compact(d.request.exposure) +
           "</td><td>" + F(d.request.temperature, 2) + "</td><td>" + F(d.expected.sigma_adu, 2) +
           "</td><td class=t>" + Escape(notes) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  for (const std::string& r : data.refusals) h += "<p class=bad>" + Escape(r) + "</p>\n";
  h += "<p><small>Calibrella " + std::string(CALIBRELLA_VERSION) + ", " + Escape(data.started) +
       " UTC</small></p>\n</body></html>\n";
  return h;
}

}  // namespace calibrella::report
