// The report page: one HTML file with its style, charts (inline SVG) and thumbnails (PNG
// in data: addresses), so that it opens offline in any browser and travels as one file.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "analysis/Texts.h"
#include "report/PageParts.h"
#include "report/Png.h"
#include "report/ReportWriters.h"

namespace calibrella::report {
namespace {

using namespace page;

// An absent figure becomes a dash and loses its unit too, so a cell reads "3.10 ADU" or "—", not a
// dash followed by a unit.
std::string Opt(const std::optional<double>& v, int decimals, const std::string& unit = "") {
  return v ? Num(*v, decimals) + unit : "—";
}
std::string Count(uint64_t v) { return std::to_string(v); }

// The histogram of a master: pixels per bin on a logarithmic scale over the value in ADU,
// the median dashed.
std::string HistogramChart(const MasterSummary& m, const std::string& title) {
  const double w = 560, h = 230, left = 74, right = 14, top = 24, bottom = 46;
  std::string s = SvgOpening(w, h, title);
  // The plot area inside the margins: x from 74 to 546, y from 184 at the floor to 24 at the top.
  // SVG's y grows downwards, so y0, the floor, is the larger of the two.
  const double x0 = left, x1 = w - right, y0 = h - bottom, y1 = top;
  // Starting at 1 keeps the logarithm defined for an empty or all-zero histogram: log10(1) is 0,
  // and the maximum taken below still gives the axis one decade.
  uint64_t peak = 1;
  for (uint64_t c : m.histogram) peak = std::max(peak, c);
  // Decades of counts: 1 at the floor, 10^k up to the first power of ten above the peak.
  const double decades = std::max(1.0, std::ceil(std::log10(double(peak))));
  // Counts passed here must be at least 1, since log10(0) is minus infinity; that is why the bar
  // loop skips empty bins. With a peak of 5000 the axis has 4 decades, and a count of 100 falls
  // halfway up.
  auto yat = [&](double count) { return Map(std::log10(count), 0, decades, y0, y1); };
  s += "<rect x=\"" + Num(x0, 0) + "\" y=\"" + Num(y1, 0) + "\" width=\"" + Num(x1 - x0, 0) +
       "\" height=\"" + Num(y0 - y1, 0) + "\" fill=\"#fbfcfd\" stroke=\"#c5ccd3\"/>";
  // Grid line k stands for 10^k. Up to 1000 the number is written out; from 10^4 on it becomes 10
  // with a raised exponent, so the label stays short however high the peak is.
  for (int k = 0; k <= int(decades); ++k) {
    const double y = yat(std::pow(10.0, k));
    s += "<line x1=\"" + Num(x0, 0) + "\" x2=\"" + Num(x1, 0) + "\" y1=\"" + Num(y, 1) +
         "\" y2=\"" + Num(y, 1) + "\" stroke=\"#e3e7eb\"/><text x=\"" + Num(x0 - 4, 0) + "\" y=\"" +
         Num(y + 4, 1) + "\" text-anchor=\"end\">" +
         (k <= 3 ? Count(uint64_t(std::pow(10.0, k)))
                 : "10<tspan dy=\"-5\" font-size=\"8\">" + std::to_string(k) + "</tspan>") +
         "</text>";
  }
  const size_t bins = m.histogram.size();
  // Without bins the width is 0 instead of a division by zero, and the loop below draws nothing.
  const double bw = bins > 0 ? (x1 - x0) / double(bins) : 0;
  for (size_t i = 0; i < bins; ++i) {
    if (m.histogram[i] == 0) continue;
    const double top_y = yat(double(m.histogram[i]));
    const double bottom_y = yat(1) + (m.histogram[i] == 1 ? 2 : 0);  // a single pixel shows
    // A bar is at least 2 units high and ends at the floor. For a count of 1 the logarithm is 0,
    // so top_y equals y0 = 184; the bar is then drawn from 182 to 184 instead of vanishing.
    s += "<rect x=\"" + Num(x0 + bw * double(i), 2) + "\" y=\"" + Num(std::min(top_y, y0 - 2), 2) +
         "\" width=\"" + Num(bw, 2) + "\" height=\"" + Num(std::max(bottom_y - top_y, 2.0), 2) +
         "\" fill=\"#34495e\"/>";
  }
  int decimals = 0;
  for (double v : Ticks(m.hist_low, m.hist_high, 6, decimals)) {
    const double x = Map(v, m.hist_low, m.hist_high, x0, x1);
    s += "<line x1=\"" + Num(x, 1) + "\" x2=\"" + Num(x, 1) + "\" y1=\"" + Num(y0, 0) + "\" y2=\"" +
         Num(y0 + 4, 0) + "\" stroke=\"#8a96a3\"/><text x=\"" + Num(x, 1) + "\" y=\"" +
         Num(y0 + 16, 0) + "\" text-anchor=\"middle\">" + Num(v, decimals) + "</text>";
  }
  // The median is the summary's own figure, not worked out from the bins, so the dashed line can
  // cross a bar anywhere along its width. The title element inside the line gives browsers a
  // tooltip with the value.
  const double med_x = Map(m.median, m.hist_low, m.hist_high, x0, x1);
  s += "<line x1=\"" + Num(med_x, 1) + "\" x2=\"" + Num(med_x, 1) + "\" y1=\"" + Num(y1, 0) +
       "\" y2=\"" + Num(y0, 0) + "\" stroke=\"#d68910\" stroke-dasharray=\"4 3\"><title>mediana " +
       Num(m.median, 3) + "</title></line>";
  s += "<text x=\"" + Num((x0 + x1) / 2, 0) + "\" y=\"" + Num(h - 6, 0) +
       "\" text-anchor=\"middle\" fill=\"#5a6673\">valor del píxel (ADU)</text><text transform=\""
       "translate(14 " +
       Num((y0 + y1) / 2, 0) +
       ") rotate(-90)\" text-anchor=\"middle\" "
       "fill=\"#5a6673\">píxeles por barra (log)</text></svg>";
  return s;
}

// A figure worked out, not given: four significant digits, trailing zeros dropped ("0.6667",
// "12.5", "120").
std::string Significant(double v) {
  // Settled before the loops, which cannot find a power of ten for these: NaN fails both
  // comparisons, and infinity stays infinite however often it is divided.
  if (!std::isfinite(v)) return "—";
  // Zero times ten stays below 1, so the second loop would run down to its limit of -300.
  if (v == 0) return "0";
  // The power of ten by comparisons, not a logarithm: the same digits on every system.
  int magnitude = 0;
  // At most one of the two loops does any work, and magnitude ends as the exponent of the leading
  // digit: 120 gives 2, 12.5 gives 1, 0.6667 gives -1. The limit of 300 bounds the number of
  // steps.
  for (double a = std::fabs(v); a >= 10 && magnitude < 300; a /= 10) ++magnitude;
  for (double a = std::fabs(v); a < 1 && magnitude > -300; a *= 10) --magnitude;
  // Four digits leave 3 - magnitude decimals, held between 0 and 9. 0.66667 has magnitude -1 and
  // gets 4 decimals, "0.6667"; 12.5 gets 2, "12.50", trimmed below. From 10000 up the whole
  // integer part is kept, more than four digits; below 0.000001 the cap of 9 leaves fewer.
  std::string text = FixedText(v, std::clamp(3 - magnitude, 0, 9));
  // Only text with a decimal point is trimmed: the last zero of "120" is part of the number, and
  // dropping it would change the value.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    // A whole number has lost all its decimals by now: 12 went from "12.00" to "12." and ends as
    // "12".
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// What the histogram's bars are, under it.
std::string HistogramNote(const MasterSummary& m) {
  const size_t bins = m.histogram.size();
  // With no bins the width is reported as 0 rather than divided by zero.
  const double width = bins > 0 ? (m.hist_high - m.hist_low) / double(bins) : 0;
  std::string s = "<div class=\"sub\">Barras de " + Significant(width) + " ADU";
  // A value_step of 0 leaves this remark out. The text says that each bar takes in the same number
  // of possible values, which holds when the bar's width is a whole multiple of the step, so the
  // summary has to choose its range that way. A width of 0.5 with a step of 0.0625 reads as 8
  // steps.
  if (m.value_step > 0) {
    const double steps = std::round(width / m.value_step);
    s += " (" + Num(steps, 0) + " × " + Significant(m.value_step) +
         " ADU, el paso de los valores de la media recortada: cada barra recoge el mismo número "
         "de valores posibles)";
  }
  s += "; línea discontinua: la mediana, " + Num(m.median, 3) +
       " ADU. Fuera del gráfico: " + Count(m.below_range) + " píxeles por debajo de " +
       Num(m.hist_low, 3) + ", " + Count(m.above_range) + " por encima de " + Num(m.hist_high, 3) +
       ".</div>";
  return s;
}

// The key is escaped here but the value goes in as markup, because callers put lists, small print
// and entities in it. Text from a header, a file name or the command line must therefore pass
// through Esc before it is handed over as a value.
std::string Row(const std::string& key, const std::string& value) {
  return "<tr><td>" + Esc(key) + "</td><td>" + value + "</td></tr>";
}

// A count as a share of the master's pixels, in percent.
std::string Share(uint64_t count, const MasterSummary& m) {
  // Both sides are converted first, so the product is taken in floating point and not in the type
  // of the dimensions. A master without pixels gives a dash; 1234 pixels of 12 million give
  // "0.0103 %".
  const double pixels = double(m.width) * double(m.height);
  return pixels > 0 ? Num(100.0 * double(count) / pixels, 4) + " %" : std::string("—");
}

// The hot-pixel list's rule in words.
std::string HotRuleText(const MasterSummary& m) {
  // A rate rule takes precedence over a sigma rule when both are set. Either way hot_threshold is
  // the level in ADU that the rule amounts to on the thermal master. The text returned already
  // holds entities, so callers must not escape it again.
  if (m.hot_rate > 0)
    return "corriente de oscuridad &gt; " + ShortestText(m.hot_rate) + " ADU/s, es decir &gt; " +
           Num(m.hot_threshold, 3) + " ADU en el térmico";
  return "&gt; mediana + " + Num(m.hot_sigma, 2) + "σ, es decir &gt; " + Num(m.hot_threshold, 3) +
         " ADU en el térmico";
}

// One master's card: picture, histogram, profiles and table of figures, each drawn from the
// summary alone. The thermal flag adds the rows on dark current and hot pixels, and exposure is
// read only for those.
std::string MasterCard(const std::string& title, const MasterSummary& m, bool thermal,
                       double exposure) {
  std::string s = "<div class=\"card\"><h3>" + Esc(title) + "</h3>";
  if (!m.thumbnail.empty()) {
    // The thumbnail must hold thumb_width x thumb_height bytes, top row first, as GreyPng takes
    // them; its PNG goes straight into the image's address as base64.
    s += "<img alt=\"" + Esc(title) + "\" width=\"" + std::to_string(m.thumb_width) +
         "\" height=\"" + std::to_string(m.thumb_height) + "\" src=\"data:image/png;base64," +
         Base64(GreyPng(m.thumbnail, m.thumb_width, m.thumb_height)) + "\">";
    s += "<div class=\"sub\">" + std::to_string(m.width) + " × " + std::to_string(m.height) +
         " píxeles, cada punto la media de " + std::to_string(m.thumb_block) + " × " +
         std::to_string(m.thumb_block) + "; negro " + Num(m.stretch_low, 2) + ", blanco " +
         Num(m.stretch_high, 2) + " ADU (percentiles 0.1 y 99.9 de los puntos), " +
         (m.stretch_asinh > 0 ? "curva asinh que lleva la mediana al 25 % de gris"
                              : "en línea recta") +
         ": el ruido queda en grises oscuros y lo que sobresale (gradientes, brillo de "
         "amplificador, columnas) se ve sin saturar</div>";
  }
  s += HistogramChart(m, "Histograma") + HistogramNote(m);
  // The profiles of the master bias: a bright column, a step between the halves of a
  // sensor or a gradient along an edge stand out in them.
  for (bool columns : {true, false}) {
    // Both profiles go through the same code, columns first. An empty list of means skips its
    // chart, so a summary without profiles simply shows none.
    const std::vector<double>& means = columns ? m.column_means : m.row_means;
    if (means.empty()) continue;
    Series line{"", "#2e86c1", {}, {}, {}, {}, false};
    for (size_t i = 0; i < means.size(); ++i) {
      line.x.push_back(double(i));
      line.y.push_back(means[i]);
    }
    s += Chart(columns ? "Perfil por columnas" : "Perfil por filas",
               columns ? "columna (x desde 0)" : "fila FITS (y desde 0, la primera guardada)",
               columns ? "ADU, media de la columna" : "ADU, media de la fila", {line});
  }
  s += "<table class=\"kv\">";
  s += Row("Mediana", Num(m.median, 3) + " ADU");
  s += Row("Sigma robusta (1.4826 × MAD)", Num(m.sigma, 3) + " ADU");
  s += Row("Mínimo / máximo", Num(m.min, 3) + " / " + Num(m.max, 3));
  if (thermal) {
    // The rate is the median level over the darks' exposure, 3 ADU in 300 s being 0.01 ADU/s. An
    // exposure of 0 drops the row instead of dividing by it.
    if (exposure != 0) s += Row("Tasa térmica mediana", Num(m.median / exposure, 5) + " ADU/s");
    const double pixels = double(m.width) * double(m.height);
    s += Row("Píxeles negativos",
             Count(m.negatives) + " (" + Num(100.0 * double(m.negatives) / pixels, 2) + " %)");
    s += Row("Calientes a 5σ / 10σ", Count(m.above5) + " / " + Count(m.above10));
    // The row depends on a rule having been set and not on the list having pixels, so a list that
    // found nothing is still shown with a count of 0. HotSection uses the same condition for its
    // closing paragraph.
    if (m.hot_sigma > 0 || m.hot_rate > 0)
      s += Row("Lista de calientes", Count(m.hot.size()) + " píxeles (" + Share(m.hot.size(), m) +
                                         "): " + HotRuleText(m));
  }
  s += "</table></div>";
  return s;
}

// The hot pixels of the thermal master at several dark currents and at 5 and 10 robust
// sigmas, with what a threshold means.
std::string HotSection(const MasterSummary& m, const SetSummary& set) {
  // The table has the dark-current rates first and then the two sigma levels, and the row whose
  // rule is also that of the hot-pixel list is highlighted. All levels are on the thermal master,
  // so the bias is not in them.
  std::string s =
      "<h2>Píxeles calientes</h2><div class=\"box\"><p>Un píxel caliente tiene una "
      "corriente de oscuridad por encima del umbral: a 1 ADU/s, en una toma de 60 s "
      "queda 60 ADU por encima de sus vecinos (más su ruido). Las cuentas son del "
      "master térmico (sin bias) de " +
      Num(set.dark_exposure, 2) +
      " s; el umbral en "
      "ADU es la tasa por esa exposición. Las sigmas son las del ruido del master, que "
      "promedia los darks: 5σ marca píxeles templados que en una toma no se ven.</p>";
  s += "<div class=\"scroll\"><table><tr><th class=\"l\">Umbral</th><th>En el térmico (ADU)</th>";
  // The header and the cells test set.gain alike. If only one of them did, the pixel counts would
  // slide under the wrong heading.
  if (set.gain) s += "<th>e⁻/s</th>";
  s += "<th>Píxeles</th><th>Parte del sensor</th></tr>";
  // Appends one row. The rule is markup, with its entities already written by the caller. An empty
  // electrons value gives a dash, as for the sigma rows, which are levels and not rates.
  auto row = [&](const std::string& rule, double level, std::optional<double> electrons,
                 uint64_t count, bool listed) {
    s += std::string("<tr") + (listed ? " class=\"pick\"" : "") + "><td class=\"l\">" + rule +
         (listed ? " <b>(la lista)</b>" : "") + "</td><td>" + Num(level, 3) + "</td>";
    if (set.gain) s += "<td>" + (electrons ? Num(*electrons, 3) : std::string("—")) + "</td>";
    s += "<td>" + Count(count) + "</td><td>" + Share(count, m) + "</td></tr>";
  };
  // Rate and count are paired by index, and the shorter list ends the loop, so neither is read
  // past its end. At 0.5 ADU/s with 300 s darks the level is 150 ADU, and a gain of 0.8 e⁻/ADU
  // makes it 0.4 e⁻/s. The list's row is found by exact equality, so a rate that is not in the
  // table highlights nothing.
  for (size_t k = 0; k < m.count_rates.size() && k < m.rate_counts.size(); ++k) {
    const double rate = m.count_rates[k];
    row("&gt; " + ShortestText(rate) + " ADU/s", rate * set.dark_exposure,
        set.gain ? std::optional<double>(rate * *set.gain) : std::nullopt, m.rate_counts[k],
        m.hot_rate == rate);
  }
  // The multiples 5 and 10 are fixed because the summary carries counts for just these two. A list
  // made at 7 sigma highlights neither row, and only the paragraph after the table tells its rule.
  row("&gt; mediana + 5σ", m.median + 5 * m.sigma, std::nullopt, m.above5, m.hot_sigma == 5);
  row("&gt; mediana + 10σ", m.median + 10 * m.sigma, std::nullopt, m.above10, m.hot_sigma == 10);
  s += "</table></div>";
  if (m.hot_sigma > 0 || m.hot_rate > 0) {
    s += "<p>La lista (" + Count(m.hot.size()) + " píxeles, " + Share(m.hot.size(), m) +
         "): " + HotRuleText(m) + ".</p>";
  }
  s += "</div>";
  return s;
}

// A frame's cosmic-ray pixels, with their hits, a trail and a storm named.
std::string CosmicCell(const FrameRecord& f) {
  // A missing count means there is no figure and gives a dash, while a count of 0 is printed as 0.
  if (!f.cosmic_pixels) return "—";
  std::string s = Count(*f.cosmic_pixels);
  // Hits are named only when they differ from the pixels: 12 pixels in 5 hits show both numbers,
  // but 3 separate pixels show just "3".
  if (f.cosmic_events && *f.cosmic_events != *f.cosmic_pixels)
    s += " <small>(" + Count(*f.cosmic_events) + " impactos)</small>";
  if (f.trail_length > 0) s += " <b>traza de " + std::to_string(f.trail_length) + " px</b>";
  if (f.cosmic_storm) s += " <b>lluvia</b>";
  return s;
}

// A signed number for people to read: "+0.54", "-4.20".
std::string SignedNum(double v, int decimals) {
  // The plus is decided on the rounded text, not on the value: 0.001 at two decimals is "0.00" and
  // gets no sign, 0.54 becomes "+0.54". A minus is whatever Num writes.
  const std::string text = Num(v, decimals);
  return v > 0 && text.find_first_not_of("0.") != std::string::npos ? "+" + text : text;
}

// Real darks against the synthetic darks of their exposures: how the stack's noise was
// measured, the dark level over t (measured, predicted, fitted), a row per real dark and its
// verdict.
// The camera model the check's temperature term comes from: what it was fitted on, its
// doubling temperatures and its own check (each real dark set left out).
std::string CheckModelTable(const CheckModelSummary& m) {
  // One doubling temperature with the number of pixels behind it; the uncertainty is left out when
  // the fit has none.
  auto td = [&](double v, const std::optional<double>& u, uint64_t pixels) {
    return Num(v, 2) + (u ? " ± " + Num(*u, 2) : std::string()) + " °C (" + Count(pixels) +
           " píxeles)";
  };
  std::string s = "<h3>Modelo de la cámara</h3><table class=\"kv\">";
  s += Row("Fichero", Esc(m.file));
  std::string bias;
  // The separator goes before each item except the first, recognised by the text still being
  // empty. The dark sets below are joined in the same way.
  for (double t : m.bias_temperatures) bias += (bias.empty() ? "" : ", ") + Num(t, 2) + " °C";
  s += Row("Bias a", bias);
  std::string sets;
  for (const CheckModelSummary::Set& set : m.dark_sets)
    sets += (sets.empty() ? "" : ", ") + Num(set.exposure, 2) + " s a " + Num(set.temperature, 2) +
            " °C (" + std::to_string(set.count) + ")";
  s += Row("Darks", sets);
  s += Row("Temperatura de referencia", Num(m.reference_temperature, 2) + " °C");
  // A doubling temperature that was given and not fitted has no uncertainty or pixel count to
  // show, so a single row replaces the three on normal pixels, hot pixels and pixels with their
  // own value.
  if (m.given) {
    s += Row("Temperatura de duplicación (dada)", Num(m.bulk_td, 2) + " °C");
  } else {
    s += Row("Temperatura de duplicación, píxeles normales",
             td(m.bulk_td, m.bulk_uncertainty, m.bulk_pixels));
    s += Row("Temperatura de duplicación, píxeles calientes",
             td(m.hot_td, m.hot_uncertainty, m.hot_pixels));
    s += Row("Píxeles con temperatura de duplicación propia", Count(m.own_td_pixels));
  }
  s += "</table>";
  if (!m.left_out.empty()) {
    s += "<div class=\"scroll\"><table><tr><th>t (s)</th><th>T (°C)</th><th>Desviación media "
         "(ADU)</th><th>σ del modelo (ADU)</th></tr>";
    for (const CheckModelSummary::LeftOut& l : m.left_out)
      s += "<tr><td>" + Num(l.exposure, 2) + "</td><td>" + Num(l.temperature, 2) + "</td><td>" +
           SignedNum(l.mean, 2) + "</td><td>" + Num(l.sigma, 2) + "</td></tr>";
    s += "</table></div><div class=\"sub\">Cada dark real del modelo, predicho sin él.</div>";
  }
  return s;
}

// Compares real darks with synthetic ones, from the noise figures through the optional camera
// model, the chart and the table to the verdicts. The chart, table and verdicts need at least one
// compared dark; skipped darks and the count of pixels that do not scale are handled apart. An
// empty list_file means no list was written, and the last paragraph then names the option for it.
std::string DarkCheckSection(const DarkCheck& c, const std::string& list_file) {
  // The limits in this text, such as half a sigma, 1.25 times and a fifth of the hot pixels, are
  // typed in and not taken from the code that judges the darks. A change to those rules has to be
  // made here as well.
  std::string s =
      "<h2>Darks reales frente a los sintéticos</h2><div class=\"sub\">Cada dark real se "
      "compara con el dark sintético de su exposición, hecho en memoria con los masters de "
      "esta ejecución (igual que se grabaría). El ruido previsto de la diferencia suma el "
      "de un dark real de esa exposición (ruido de lectura de pares de bias distintos y ruido "
      "de disparo medido en pares de darks distintos del stack, que crece con t) y el de los "
      "masters (la media recortada de sus fotogramas); los fotogramas repetidos quedan "
      "fuera. Un dark está «dentro del ruido» cuando la mediana de la diferencia se queda a "
      "menos de media σ prevista, su σ (desviación típica recortada de los píxeles "
      "ordinarios) a menos de 1.25 veces la prevista, no hay gradiente, ninguna zona del "
      "fotograma se aparta y sus píxeles calientes son los del master (al menos la quinta "
      "parte de los del dark real lo son también en el sintético). Píxeles calientes: más "
      "de 5 veces el ruido del dark real sobre su nivel de oscuridad; su escala, sobre los "
      "calientes en los dos.</div>";
  s += "<table class=\"kv\">";
  s +=
      Row("Darks del master",
          Num(c.stack_exposure, 2) + " s" +
              (c.stack_temperature ? " a " + Num(*c.stack_temperature, 2) + " °C" : std::string()) +
              " · " + std::to_string(c.bias_frames) + " bias, " + std::to_string(c.dark_frames) +
              " darks");
  // The flag says that the bias noise was derived from the darks and the header gain and not
  // measured on bias pairs, which the row then states beside the figure.
  s += Row("Ruido de un fotograma (pares del stack)",
           "bias " + Opt(c.bias_noise, 2, " ADU") +
               (c.bias_noise_from_gain ? " (de los darks y la ganancia de las cabeceras)" : "") +
               ", dark " + Opt(c.dark_noise, 2, " ADU"));
  // gain_error is a fraction shown in percent, 0.012 as 1.2 %. When there is a gain but no error,
  // the error is printed as 0.
  s += Row("Ganancia estimada (transferencia de fotones)",
           c.gain ? Num(*c.gain, 2) + " e⁻/ADU ± " + Num(100 * c.gain_error.value_or(0), 1) + " %"
                  : std::string("— (no se conoce a menos de un 2.5 %)"));
  // This is the gain used in the per-pixel noise, apart from the estimate in the row above. An
  // empty source means that none was known and 1 e⁻/ADU was taken; the mention of the headers is
  // added only when there is no estimate.
  s +=
      Row("Ganancia para el ruido de cada píxel",
          c.used_gain_source.empty() ? std::string("no se conoce: se toma 1 e⁻/ADU")
                                     : Num(c.used_gain, 2) + " e⁻/ADU (" + Esc(c.used_gain_source) +
                                           (c.gain ? "" : " de las cabeceras") + ")");
  for (const std::string& d : c.duplicates)
    s += Row("Repetido en el stack", Esc(d) + " (fuera de las cifras de ruido)");
  s += Row("Tasa térmica del master (mediana)", Num(c.thermal_rate, 5) + " ADU/s");
  // temperature_basis is the tail of the sentence begun here, so its wording has to read on from
  // "la corriente de oscuridad".
  if (c.temperature_basis)
    s += Row("Darks a otra temperatura",
             "predichos: la corriente de oscuridad " + Esc(*c.temperature_basis));
  // fit_intercept is read on the strength of fit_slope, here and in the chart, so the two must be
  // set together. The last factor compares the fitted slope with the master's rate: 0.0105 against
  // 0.0100 ADU/s gives 1.050, and a rate of 0 gives a dash.
  if (c.fit_slope) {
    s += Row("Recta de (real − master bias) sobre t",
             Num(*c.fit_intercept, 2) + " ADU + " + Num(*c.fit_slope, 5) + " ADU/s × t (× " +
                 (c.thermal_rate != 0 ? Num(*c.fit_slope / c.thermal_rate, 3) : std::string("—")) +
                 " la tasa del master)");
  }
  s += "</table>";
  if (c.model) s += CheckModelTable(*c.model);
  if (!c.rows.empty()) {
    Series measured{"medido", "#7d3c98", {}, {}, {}, {}};
    // Starting from the stack's exposure makes the lines reach at least as far as the master's own
    // darks, even when the real darks are all shorter.
    double t_max = c.stack_exposure;
    for (const DarkCheckRow& r : c.rows) {
      measured.x.push_back(r.exposure);
      measured.y.push_back(r.measured_level);
      // Marked is the opposite of within_noise; the caption under the chart calls these the red
      // ones. The four lists are filled in step, so index i is the same dark in each.
      measured.marked.push_back(!r.within_noise);
      measured.labels.push_back(r.file + ": " + Num(r.measured_level, 2) + " ADU, previsto " +
                                Num(r.predicted_level, 2));
      t_max = std::max(t_max, r.exposure);
    }
    // The levels have the master bias taken off, so the prediction passes through the origin. The
    // middle point shows where the stack's darks lie. With 0.01 ADU/s, a 300 s stack and a longest
    // dark of 600 s, the levels are 0, 3 and 6 ADU.
    Series predicted{"previsto", "#2e86c1", {0, c.stack_exposure, t_max}, {}, {}, {}};
    for (double t : predicted.x) predicted.y.push_back(c.thermal_rate * t);
    predicted.labels = {"", "darks del master", ""};
    std::vector<Series> lines = {predicted};
    if (c.fit_slope) {
      Series fitted{"recta ajustada", "#d68910", {0, t_max}, {}, {}, {}};
      for (double t : fitted.x) fitted.y.push_back(*c.fit_intercept + *c.fit_slope * t);
      // The two points are just the ends of the line and measure nothing, so they get no dots.
      fitted.dots = false;
      lines.push_back(std::move(fitted));
    }
    // The points are moved into the list, so measured must not be used after this; the table below
    // goes back to c.rows.
    lines.push_back(std::move(measured));
    s += "<div class=\"card\">" +
         Chart("Nivel de oscuridad medido y previsto", "exposición t (s)",
               "real − master bias (ADU)", lines) +
         "<div class=\"sub\">En rojo, los darks que no quedan dentro del ruido.</div></div>";
    s += "<div class=\"scroll\"><table><tr><th class=\"l\">Fichero</th><th>t (s)</th>"
         "<th>T (ΔT) (°C)</th><th>Nivel previsto</th><th>Nivel medido</th><th>Desplazamiento "
         "medio</th><th>% de la señal</th><th>Mediana |dif.|</th><th>σ dif.</th><th>σ "
         "prevista (dark real / masters)</th><th>Calientes real / sintético / ambos</th>"
         "<th>Recall</th><th>Precisión</th><th>Escala de los calientes</th><th>&gt; 5σ "
         "(calientes)</th></tr>";
    // The cells follow the order of the 15 headings above, so a column added to one must be added
    // to the other. offset_share is a fraction, 0.034 being shown as "+3.4 %", and optional
    // figures that are absent become dashes.
    for (const DarkCheckRow& r : c.rows) {
      s += std::string("<tr") + (r.within_noise ? "" : " class=\"out\"") + "><td class=\"l\">" +
           Esc(r.file) + "</td><td>" + Num(r.exposure, 2) + "</td><td>" +
           (r.temperature ? Num(*r.temperature, 2) : std::string("—")) +
           (r.temperature_delta ? " (" + SignedNum(*r.temperature_delta, 2) + ")" : std::string()) +
           "</td><td>" + Num(r.predicted_level, 2) + "</td><td>" + Num(r.measured_level, 2) +
           "</td><td>" + SignedNum(r.mean_offset, 2) + "</td><td>" +
           (r.offset_share ? SignedNum(100 * *r.offset_share, 1) + " %" : std::string("—")) +
           "</td><td>" + Num(r.median_abs, 1) + "</td><td>" + Num(r.sigma, 2) + "</td><td>" +
           Opt(r.predicted_sigma, 2) + " (" + Opt(r.frame_noise, 2) + " / " +
           Opt(r.master_noise, 2) + ")</td><td>" + Count(r.hot_real) + " / " +
           Count(r.hot_synthetic) + " / " + Count(r.hot_both) + "</td><td>" + Opt(r.recall, 2) +
           "</td><td>" + Opt(r.precision, 2) + "</td><td>" + Opt(r.hot_scale, 3) + "</td><td>" +
           Count(r.non_scaling) + " (" + Count(r.non_scaling_hot) + ")</td></tr>";
    }
    s += "</table></div>";
    // A second pass over the same rows, because the verdicts are boxes of their own and cannot go
    // between the rows of the open table.
    for (const DarkCheckRow& r : c.rows)
      s += std::string("<div class=\"box ") + (r.within_noise ? "ok" : "bad") + "\">" +
           Esc(r.verdict) + "</div>";
  }
  if (!c.skipped.empty()) {
    s += "<div class=\"box warn\"><b>Sin comparar</b><ul>";
    for (const std::string& skipped : c.skipped) s += "<li>" + Esc(skipped) + "</li>";
    s += "</ul></div>";
  }
  // The total is the length of the check's single list, not the sum of the rows' counts: a pixel
  // that differs in several darks can be counted in each of their rows.
  s += "<p>" + Count(c.non_scaling.size()) +
       " píxeles no escalan (difieren más de 5σ en al menos un dark real)";
  s += list_file.empty() ? ": la lista se escribe con --check-darks-list FICHERO.lst."
                         : ": lista de píxeles que no escalan en " + Esc(list_file) + ".";
  s += "</p>";
  return s;
}

}  // namespace

namespace {

// The page's head and title.
std::string PageHead(const RunReport& r) {
  std::string s;
  // The document and its body are opened here and stay open; ReportHtml writes the closing tags
  // after the last section. The charset is declared before the title, the first text with words to
  // decode.
  s += "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
       "<title>Calibrella: informe del conjunto</title><style>";
  s += kStyle;
  s += "</style></head><body>\n";
  s += "<h1>Informe del conjunto de calibración</h1><div class=\"sub\">Calibrella " +
       Esc(r.version) + " · " + Esc(r.outcome) + "</div>\n";
  return s;
}

// How the run was asked for.
std::string RunSection(const RunReport& r) {
  std::string s;
  s += "<h2>La ejecución</h2><table class=\"kv\">";
  // Without a context only the program's version and the input folders below are shown, as the
  // rest of the command is not known.
  if (r.context) {
    const RunContext& c = *r.context;
    std::string times;
    for (const std::string& t : c.times) times += (times.empty() ? "" : ", ") + t;
    s += Row("Fecha (UTC)", Esc(c.date));
    s += Row("Programa", "Calibrella " + Esc(r.version));
    s += Row("Tiempos de los darks sintéticos (s)", Esc(times));
    s += Row("Nombre base", Esc(c.base_name));
    s += Row("Directorio de los darks",
             c.dark_dir.empty() ? "el directorio actual" : Esc(c.dark_dir));
    s += Row("Mínimo de 10 de cada tipo", c.minimum_count ? "sí" : "no (--no-limit)");
    std::string outputs;
    // The text is added as markup, so each caller escapes the paths it puts in.
    auto add = [&](const std::string& what) { outputs += "<li>" + what + "</li>"; };
    if (c.outputs.report_html) add("informe HTML: " + Esc(*c.outputs.report_html));
    if (c.outputs.report_json) add("informe JSON: " + Esc(*c.outputs.report_json));
    if (c.outputs.masters_dir) add("masters en " + Esc(*c.outputs.masters_dir));
    // The list follows one of two rules, and a HotSigma() above 0 picks which: otherwise the
    // option named is the rate. This gives the reader the option to repeat the run with.
    if (c.outputs.hot_pixels)
      add("lista de píxeles calientes: " + Esc(*c.outputs.hot_pixels) + " (" +
          (c.outputs.HotSigma() > 0
               ? "--hot-sigma " + ShortestText(c.outputs.HotSigma())
               : "--hot-rate " + ShortestText(c.outputs.HotRate()) + " ADU/s") +
          ")");
    if (c.outputs.provenance) add("procedencia en los darks (--provenance)");
    if (!c.outputs.check_darks.empty())
      add("comparación con " + std::to_string(c.outputs.check_darks.size()) +
          " darks reales (--check-darks)" +
          (c.outputs.check_darks_list
               ? "; píxeles que no escalan: " + Esc(*c.outputs.check_darks_list)
               : ""));
    s += Row("Salidas pedidas", "<ul>" + outputs + "</ul>");
    s += Row("Fotogramas atípicos", c.outputs.reject_outliers ? "se dejan fuera (--reject-outliers)"
                                                              : "se apilan y se avisa");
  } else {
    s += Row("Programa", "Calibrella " + Esc(r.version));
  }
  // Both kinds share the code, bias first. An empty folder name stands for the current directory
  // and is spelled out; a kind with no folders gets no row at all.
  for (bool bias : {true, false}) {
    std::string folders;
    for (const std::string& f : bias ? r.bias_folders : r.dark_folders)
      folders += "<li>" + (f.empty() ? std::string("el directorio actual") : Esc(f)) + "</li>";
    if (!folders.empty())
      s += Row(bias ? "Carpetas de los bias" : "Carpetas de los darks", "<ul>" + folders + "</ul>");
  }
  s += "</table>";
  return s;
}

// What needs attention first.
std::string FindingsSection(const RunReport& r) {
  std::string s;
  s += "<h2>Hallazgos</h2>";
  // The all-clear needs the four lists to be empty together. A lone suggested action is enough to
  // hold it back, even with no error or warning.
  if (r.findings.empty() && r.notes.empty() && r.alerts.empty() && r.actions.empty())
    s += "<div class=\"box ok\">Nada que señalar.</div>";
  for (const std::string& alert : r.alerts)
    s += "<div class=\"box bad\"><b>" + Esc(alert) + "</b></div>";
  for (const std::string& action : r.actions)
    s += "<div class=\"box info\">" + Esc(action) + "</div>";
  if (!r.findings.empty()) {
    s += "<div class=\"box bad\"><b>Informe de errores de la verificación</b><div class=\"mono\">";
    // The line ends matter only if the style's mono class keeps white space; under HTML's default
    // rules the lines would run together into one.
    for (const std::string& line : r.findings) s += Esc(line) + "\n";
    s += "</div></div>";
  }
  if (!r.notes.empty()) {
    s += "<div class=\"box warn\"><ul>";
    for (const std::string& note : r.notes) s += "<li>" + Esc(note) + "</li>";
    s += "</ul></div>";
  }
  return s;
}

// The set.
std::string SetSection(const RunReport& r) {
  std::string s;
  const SetSummary& set = r.set;
  size_t n_bias = 0, n_dark = 0;
  // The conditional yields the counter itself, so the addition lands on the right one of the two.
  // Frames that could not be read are counted too.
  for (const FrameRecord& f : r.frames) (f.is_bias ? n_bias : n_dark) += 1;
  s += "<h2>El conjunto</h2><table class=\"kv\">";
  s += Row("Fotogramas", std::to_string(n_bias) + " bias, " + std::to_string(n_dark) + " darks");
  s += Row("Exposición de los darks", Num(set.dark_exposure, 2) + " s");
  // temperature_max and dark_current_factor are read without a test of their own, so whoever fills
  // the summary must set them along with temperature_min.
  if (set.temperature_min) {
    const double spread = *set.temperature_max - *set.temperature_min;
    s += Row("Temperatura", Num(*set.temperature_min, 2) + " a " + Num(*set.temperature_max, 2) +
                                " °C (margen " + Num(spread, 2) + " °C)");
    // By the rule given in the text, a spread of 3 °C is a factor of 2 to the power 3/6, or 1.414.
    s += Row("Cambio de corriente de oscuridad en ese margen",
             "× " + Num(*set.dark_current_factor, 3) + " (suponiendo que se duplica cada 6 °C)");
  } else {
    s += Row("Temperatura", "—");
  }
  s += Row("Nivel de bias (mediana del master bias)", Opt(set.bias_level, 2, " ADU"));
  if (set.gain)
    s += Row("Ganancia", Num(*set.gain, 2) + " e⁻/ADU <small>" + Esc(set.gain_keyword) +
                             " de las cabeceras: la de todas las cifras en e⁻</small>");
  s += Row("Ruido de lectura (pares de bias)",
           Opt(set.read_noise, 2, " ADU") +
               (set.read_noise_e ? " = " + Num(*set.read_noise_e, 2) + " e⁻" : "") + " · " +
               std::to_string(set.read_noise_pairs) +
               (set.read_noise_pairs == 1 ? " par" : " pares"));
  s += Row("Tasa térmica mediana",
           Opt(set.thermal_rate, 5, " ADU/s") +
               (set.thermal_rate_e ? " = " + Num(*set.thermal_rate_e, 5) + " e⁻/s" : ""));
  s += Row("Píxeles térmicos negativos",
           set.negative_share ? Num(100.0 * *set.negative_share, 2) + " %" : "—");
  // hot10 is read on the strength of hot5, so the two counts must be present together.
  s += Row("Píxeles calientes a 5σ / 10σ del térmico",
           set.hot5 ? Count(*set.hot5) + " / " + Count(*set.hot10) : "—");
  s += "</table>";
  return s;
}

// The masters, and the thermal master's hot pixels.
std::string MastersSection(const RunReport& r) {
  std::string s;
  const SetSummary& set = r.set;
  // Either master may be absent. The heading and grid appear for one or both, while the hot-pixel
  // section depends on the thermal master alone.
  if (r.bias || r.thermal) {
    s += "<h2>Masters</h2><div class=\"grid\">";
    if (r.bias) s += MasterCard("Master bias", *r.bias, false, set.dark_exposure);
    if (r.thermal)
      s += MasterCard("Master térmico (sin bias)", *r.thermal, true, set.dark_exposure);
    s += "</div>";
  }
  if (r.thermal) s += HotSection(*r.thermal, set);
  return s;
}

// Per-frame charts: the figures that move from frame to frame; one that does not is
// said in a line.
std::string FrameChartsSection(const RunReport& r) {
  std::string s;
  s += "<h2>Por fotograma</h2><div class=\"grid\">";
  // One charted figure: its labels, its precision and a function that reads it from a frame,
  // returning nothing when the frame has no such value. A further chart needs just another entry
  // in the table below, as the drawing loop treats them alike.
  struct Figure {
    const char* name;
    const char* unit;
    int decimals;
    std::function<std::optional<double>(const FrameRecord&)> value;
  };
  const Figure figures[] = {
      {"Mediana", "ADU", 1, [](const FrameRecord& f) { return std::optional(f.stats.median); }},
      {"Media", "ADU", 3, [](const FrameRecord& f) { return std::optional(f.stats.mean); }},
      {"Desviación típica", "ADU", 3,
       [](const FrameRecord& f) { return std::optional(f.stats.stddev); }},
      {"Sigma robusta (MAD interpolada)", "ADU", 3,
       [](const FrameRecord& f) { return std::optional(f.stats.smooth_sigma); }},
      {"Píxeles con rayos cósmicos", "píxeles", 0,
       [](const FrameRecord& f) {
         // A frame without a cosmic-ray count returns nothing and gets no point, so it is not
         // mistaken for a frame with 0 hits.
         return f.cosmic_pixels ? std::optional(double(*f.cosmic_pixels)) : std::nullopt;
       }},
  };
  for (bool bias : {true, false}) {
    const std::string kind = bias ? "bias" : "darks";
    std::string still;
    s += "<div class=\"card\"><h3>" + std::string(bias ? "Bias" : "Darks") + "</h3>";
    for (const Figure& figure : figures) {
      Series line{kind, bias ? "#2e86c1" : "#7d3c98", {}, {}, {}, {}};
      size_t number = 0;
      for (const FrameRecord& f : r.frames) {
        if (f.is_bias != bias) continue;
        // Counted before the value is tested, so a frame without one keeps its place on the axis:
        // if the second of three bias frames is unreadable, the points stand at 1 and 3. The
        // numbering starts again for each kind.
        ++number;
        const std::optional<double> v = f.read ? figure.value(f) : std::nullopt;
        if (!v) continue;
        line.x.push_back(double(number));
        line.y.push_back(*v);
        line.marked.push_back(f.outlier);
        line.labels.push_back(std::to_string(number) + " " + f.file + ": " +
                              Num(*v, figure.decimals));
      }
      // No frame of this kind has the figure, so it gets neither a chart nor a line; going on
      // would also read line.y[0] from an empty list.
      if (line.y.empty()) continue;
      // A figure equal in all frames would be a flat line, so it goes to the list under the
      // charts. The comparison is exact: values that differ but print alike are still charted. A
      // kind with a single frame ends here too, its one value being equal to itself.
      if (std::all_of(line.y.begin(), line.y.end(), [&](double v) { return v == line.y[0]; })) {
        still += "<li>" + std::string(figure.name) + ": " + Num(line.y[0], figure.decimals) + " " +
                 figure.unit + " en todos</li>";
        continue;
      }
      s += Chart(std::string(figure.name) + " de los " + kind, "fotograma (orden de la lista)",
                 figure.unit, {line});
    }
    if (!still.empty()) s += "<ul class=\"sub\">" + still + "</ul>";
    s += "</div>";
  }
  s += "</div>";
  return s;
}

// The sensor's temperature over the night, where the headers give the start of each frame.
std::string TemperatureSection(const RunReport& r) {
  std::string s;
  // The earliest start among frames that have both a time and a temperature. The second pass
  // applies the same test, so no plotted frame can come before this one and the minutes start at
  // 0. value_or compares the first such frame with itself.
  std::optional<double> first;
  for (const FrameRecord& f : r.frames)
    if (const auto t = FrameStart(f); t && f.temperature) first = std::min(first.value_or(*t), *t);
  // When no frame has both, the function returns an empty string and the page goes on without this
  // chart.
  if (first) {
    std::vector<Series> lines;
    for (bool bias : {true, false}) {
      Series line{bias ? "bias" : "darks", bias ? "#2e86c1" : "#7d3c98", {}, {}, {}, {}};
      for (const FrameRecord& f : r.frames) {
        const auto t = FrameStart(f);
        if (f.is_bias != bias || !t || !f.temperature) continue;
        // FrameStart counts in seconds and the axis in minutes: a frame begun 90 s after the first
        // is at 1.5.
        line.x.push_back((*t - *first) / 60.0);
        line.y.push_back(*f.temperature);
        line.marked.push_back(f.outlier);
        line.labels.push_back(f.file + ": " + Num(*f.temperature, 2) + " °C");
      }
      // A kind with no dated temperatures is left out, so that the chart has no series without
      // points.
      if (!line.x.empty()) lines.push_back(std::move(line));
    }
    s += "<div class=\"card\">" +
         Chart("Temperatura del sensor en la noche", "minutos desde el primer fotograma (DATE-OBS)",
               "temperatura (°C)", lines) +
         "</div>";
  }
  return s;
}

// Per-frame table.
std::string FrameTable(const RunReport& r) {
  std::string s;
  s += "<h2>Fotogramas</h2><div class=\"scroll\"><table><tr><th>#</th><th class=\"l\">Fichero</th>"
       "<th>Tipo</th><th>Mediana</th><th>Media</th><th>Desv. típica</th><th>Sigma robusta</th>"
       "<th>Mín</th><th>Máx</th><th>a 0</th><th>a 65535</th><th>Rayos cósmicos</th>"
       "<th>Exposición</th><th>Temperatura</th><th class=\"l\">DATE-OBS</th>"
       "<th class=\"l\">Aviso</th></tr>";
  size_t index = 0;
  for (const FrameRecord& f : r.frames) {
    // This number runs over both kinds in the list's order, unlike the charts, which count each
    // kind apart. With ten bias frames first, the first dark is 1 in its chart and 11 here.
    ++index;
    // The row's class shows that the frame is an outlier. Whether it was also kept out of the
    // masters is a separate flag, told in the last cell, since an outlier may be reported and
    // still stacked.
    s += std::string("<tr") + (f.outlier ? " class=\"out\"" : "") + "><td>" +
         std::to_string(index) + "</td><td class=\"l\">" + Esc(f.file) + "</td><td>" +
         (f.is_bias ? "bias" : "dark") + "</td>";
    if (f.read) {
      s += "<td>" + Num(f.stats.median, 1) + "</td><td>" + Num(f.stats.mean, 3) + "</td><td>" +
           Num(f.stats.stddev, 3) + "</td><td>" + Num(f.stats.smooth_sigma, 3) + "</td><td>" +
           std::to_string(f.stats.min) + "</td><td>" + std::to_string(f.stats.max) + "</td><td>" +
           Count(f.stats.zeros) + "</td><td>" + Count(f.stats.saturated) + "</td><td>" +
           CosmicCell(f) + "</td>";
    } else {
      // An unread frame has no statistics, so one dash spans the nine columns from the median to
      // the cosmic rays. The span must follow the header if columns are added there.
      s += "<td colspan=\"9\">—</td>";
    }
    // These cells stand outside the test for a read frame, so whatever the record holds of
    // exposure, temperature and date is shown for unread frames as well.
    s += "<td>" +
         (f.exposure ? Num(*f.exposure, 2) + " s <small>" + Esc(f.exposure_keyword) + "</small>"
                     : "—") +
         "</td><td>" +
         (f.temperature
              ? Num(*f.temperature, 2) + " °C <small>" + Esc(f.temperature_keyword) + "</small>"
              : "—") +
         "</td><td class=\"l\">" + Esc(CarriedValue(f, "DATE-OBS")) + "</td><td class=\"l\">" +
         (f.rejected ? "<b>fuera de los masters</b>: " : "") + Esc(f.outlier_reason) + "</td></tr>";
  }
  s += "</table></div>";
  return s;
}

// Synthetic darks.
std::string DarksSection(const RunReport& r) {
  std::string s;
  s += "<h2>Darks sintéticos</h2>";
  if (r.darks.empty()) {
    s += "<div class=\"box\">No se escribió ningún dark.</div>";
  } else {
    s += "<div class=\"sub\">Cada dark es el master bias más el térmico por la escala t / "
         "exposición de los darks, redondeado. En rojo, los que tienen píxeles recortados a 0 "
         "o a 65535 (el valor no cabe en 16 bits: en una toma esos píxeles no se corrigen "
         "bien); «extrapolado»: t más largo que los darks, el térmico se alarga más allá de lo "
         "medido.</div><div class=\"scroll\">";
    s += "<table><tr><th class=\"l\">Fichero</th><th>t (s)</th><th>Escala t / exposición</th>"
         "<th>Recortados a 0</th><th>Recortados a 65535</th><th class=\"l\"></th></tr>";
    for (const DarkRecord& d : r.darks) {
      // Clipping at either end is enough to colour the row. Extrapolation alone does not: it is
      // only told in words in the last column.
      s += std::string("<tr") + (d.clamped_low + d.clamped_high > 0 ? " class=\"out\"" : "") +
           "><td class=\"l\">" + Esc(d.file) + "</td><td>" + std::to_string(d.time) + "</td><td>" +
           Num(d.scale, 4) + "</td><td>" + Count(d.clamped_low) + "</td><td>" +
           Count(d.clamped_high) + "</td><td class=\"l\">" +
           (d.extrapolated ? "extrapolado: más largo que los darks" : "") + "</td></tr>";
    }
    s += "</table></div>";
  }
  return s;
}

// Files for other tools.
std::string FilesSection(const RunReport& r) {
  std::string s;
  // One path is enough for the heading; with both empty the section comes back as an empty string
  // and leaves no trace on the page.
  if (!r.masters_dir.empty() || !r.hot_pixel_file.empty()) {
    s += "<h2>Ficheros para otros programas</h2><div class=\"box\"><ul>";
    // The two file names are typed in here, so they have to be kept the same as those used where
    // the masters are written.
    if (!r.masters_dir.empty())
      s += "<li>Masters en " + Esc(r.masters_dir) + ": bias_master.fit, thermal_master.fit</li>";
    if (!r.hot_pixel_file.empty())
      s += "<li>Lista de píxeles calientes: " + Esc(r.hot_pixel_file) + "</li>";
    s += "</ul></div>";
  }
  return s;
}

// How the figures are made.
std::string MethodSection() {
  std::string s;
  // Fixed text that takes nothing from the run. Its numbers, such as 1.4826, the two values
  // dropped at each end, the sample of up to 2 to the power 18 pixels and the 8 times the noise
  // for a hit, are copies: changing a method means changing its description here too.
  s += "<h2>Cómo se calcula</h2><div class=\"box sub\">Mediana exacta de cada fotograma "
       "(histograma de sus 65536 valores); sigma robusta = 1.4826 × la mediana de las "
       "desviaciones absolutas. Ruido de lectura: desviación típica recortada (a 5 veces la "
       "suya) de la diferencia de dos bias entre √2, mediana de los pares 1-2, 3-4…; los "
       "fotogramas repetidos (el mismo fichero, o los mismos píxeles) quedan fuera. Masters: "
       "media por píxel tras quitar los dos "
       "valores más bajos y los dos más altos; sus mediana y sigma, de una muestra regular de "
       "hasta 2<sup>18</sup> píxeles. Un fotograma se marca cuando su mediana o su sigma se "
       "aleja del resto de su tipo más de cinco veces la dispersión del conjunto. Media y "
       "desviación típica: de todos los píxeles del fotograma (la desviación, sobre n, como "
       "numpy.std); la sigma robusta de las gráficas y de la tabla interpola la MAD dentro del "
       "valor entero que la contiene, así no avanza a saltos de media unidad. Rayos cósmicos: "
       "en cada píxel, los dos valores más altos del stack y los fotogramas que los tienen; "
       "uno es un impacto cuando queda más de 8 veces el ruido de ese píxel por encima del "
       "master (el master bias; para un dark, master bias + térmico), quitado antes el "
       "desplazamiento del fotograma respecto del stack (la diferencia de medianas): el ruido "
       "de lectura y el de disparo de la señal de oscuridad del propio píxel (entre la "
       "ganancia de la cabecera, o 1 e⁻/ADU sin ella), así que un píxel caliente no cuenta. "
       "Se cuentan píxeles e impactos (grupos de píxeles que se tocan); un grupo largo y "
       "estrecho es una traza, y muchos más impactos que en los demás fotogramas, una "
       "lluvia. Masters con y sin los fotogramas atípicos: la misma media recortada en los "
       "píxeles de la muestra "
       "de la mediana.</div>";
  return s;
}

}  // namespace

// Joins the page in reading order. Each section returns its own piece of HTML and shares nothing
// with the others but the report, so sections can be moved among themselves; only PageHead has to
// stay first, as it opens the body, and the closing tags last. Sections with nothing to tell may
// return an empty string. The page is returned as text, not written to a file here.
std::string ReportHtml(const RunReport& r) {
  std::string s = PageHead(r);
  s += RunSection(r);
  s += FindingsSection(r);
  s += SetSection(r);
  s += MastersSection(r);
  s += FrameChartsSection(r);
  s += TemperatureSection(r);
  s += FrameTable(r);
  s += DarksSection(r);
  // Present only when real darks were checked; the path passed along is empty when no list of the
  // pixels that do not scale was written.
  if (r.dark_check) s += DarkCheckSection(*r.dark_check, r.non_scaling_file);
  s += FilesSection(r);
  s += MethodSection();
  s += "</body></html>\n";
  return s;
}

}  // namespace calibrella::report
