// What the report pages share: their style, text and numbers for people to read, and the
// line chart, so that every page Calibrella writes looks and behaves alike at any width.
#include "report/PageParts.h"

#include <algorithm>
#include <cmath>

#include "analysis/Texts.h"

namespace calibrella::report::page {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

// Text for the page: markup characters escaped, and bytes that are not UTF-8 (file names
// are bytes on Linux) shown as U+FFFD, since the page declares UTF-8.
std::string Esc(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (const char c = text[i++]) {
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

// A number for people to read; what is not finite shows as a dash.
std::string Num(double v, int decimals) {
  return std::isfinite(v) ? FixedText(v, decimals) : std::string("—");
}

// Where a value sits on a chart axis from lo to hi drawn over [a, b] pixels.
double Map(double v, double lo, double hi, double a, double b) {
  if (hi <= lo) return (a + b) / 2;
  return a + (v - lo) / (hi - lo) * (b - a);
}

const char* const kStyle = R"(
*{box-sizing:border-box}
body{font-family:"DejaVu Sans",Arial,sans-serif;margin:24px auto;padding:0 12px;max-width:1240px;color:#1d2733;background:#f6f7f9;overflow-wrap:anywhere}
h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #cdd3da;padding-bottom:4px}
h3{font-size:15px;margin:4px 0 8px}
.sub{color:#5a6673;margin-bottom:14px;font-size:13px}
.box{background:#fff;border:1px solid #d8dde3;border-radius:6px;padding:12px 16px;margin:8px 0}
.bad{border-left:5px solid #c0392b;background:#fdf2f1}.info{border-left:5px solid #2e86c1}.warn{border-left:5px solid #d68910}.ok{border-left:5px solid #27ae60}
table{border-collapse:collapse;background:#fff;font-size:13px;width:100%}
th,td{border:1px solid #d8dde3;padding:4px 7px;text-align:right}th{background:#eef1f4}
td.l,th.l{text-align:left}tr.out td{background:#fdecea}tr.pick td{background:#eaf4fb}
.scroll{overflow-x:auto;max-width:100%}.scroll table{min-width:640px}.scroll td,.scroll th{overflow-wrap:normal}
.scroll td.l{min-width:9em;overflow-wrap:anywhere}
.grid{display:flex;flex-wrap:wrap;gap:16px}.card{background:#fff;border:1px solid #d8dde3;border-radius:6px;padding:10px;flex:1 1 440px;min-width:0}
.card img{image-rendering:pixelated;max-width:100%;height:auto;border:1px solid #999;background:#000}
svg{max-width:100%;height:auto;display:block}
.kv td{text-align:left}.kv td:first-child{color:#5a6673;width:45%}.kv ul{margin:0;padding-left:18px}
.mono{font-family:"DejaVu Sans Mono",monospace;white-space:pre-wrap}
svg text{font-family:"DejaVu Sans",Arial,sans-serif;font-size:11px}svg text:not([fill]){fill:#1d2733}
)";

// The ticks of an axis over [lo, hi]: steps of 1, 2 or 5 times a power of ten, about
// `want` of them, and the decimals their labels need.
std::vector<double> Ticks(double lo, double hi, int want, int& decimals) {
  std::vector<double> ticks;
  decimals = 0;
  if (!(hi > lo) || !std::isfinite(hi - lo)) return ticks;
  const double raw = (hi - lo) / want;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * power;
    if (step >= raw) break;
  }
  decimals = std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return ticks;
}

// The opening of a chart of w x h (a maximum: it scales down with the page), with its title
// as text and as the description read aloud.
std::string SvgOpening(double w, double h, const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Num(w, 0) + " " + Num(h, 0) +
         "\" width=\"" + Num(w, 0) + "\" height=\"" + Num(h, 0) + "\" role=\"img\"><title>" +
         Esc(title) + "</title><text x=\"4\" y=\"15\" font-weight=\"bold\">" + Esc(title) +
         "</text>";
}

namespace {

// The characters of a text, not its bytes.
size_t Characters(const std::string& text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string Chart(const std::string& title, const std::string& x_axis, const std::string& y_axis,
                  const std::vector<Series>& series) {
  // The legend: the named series from the last, right-aligned beside the title; entries that
  // would run into the title go to rows of their own under it, and the chart grows by them.
  struct Entry {
    const Series* series;
    double x;
    int row;
  };
  std::vector<Entry> legend;
  const double w = 560, left = 74, right = 14, bottom = 46;
  const double title_end = 4 + 7.5 * double(Characters(title)) + 12;
  double legend_x = w - right;
  int rows = 1;
  for (auto it = series.rbegin(); it != series.rend(); ++it) {
    if (series.size() < 2 || it->name.empty()) break;
    const double width = 12 + 8 * double(it->name.size());
    if (legend_x - width < (rows == 1 ? title_end : 4) && legend_x < w - right) {
      ++rows;
      legend_x = w - right;
    }
    legend.push_back({&*it, legend_x, rows - 1});
    legend_x -= width;
  }
  const double h = 230 + 14 * (rows - 1), top = 24 + 14 * (rows - 1);
  std::string s = SvgOpening(w, h, title);
  double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
  for (const Series& line : series) {
    for (size_t i = 0; i < line.x.size() && i < line.y.size(); ++i) {
      if (!std::isfinite(line.x[i]) || !std::isfinite(line.y[i])) continue;
      xlo = std::min(xlo, line.x[i]);
      xhi = std::max(xhi, line.x[i]);
      ylo = std::min(ylo, line.y[i]);
      yhi = std::max(yhi, line.y[i]);
    }
  }
  if (xlo > xhi) return s + "<text x=\"80\" y=\"110\">sin datos</text></svg>";
  const double ypad = std::max((yhi - ylo) * 0.08, std::max(std::fabs(yhi) * 1e-6, 1e-3));
  ylo -= ypad;
  yhi += ypad;
  const double xpad = xhi > xlo ? (xhi - xlo) * 0.03 : 1.0;
  xlo -= xpad;
  xhi += xpad;
  const double x0 = left, x1 = w - right, y0 = h - bottom, y1 = top;
  s += "<rect x=\"" + Num(x0, 0) + "\" y=\"" + Num(y1, 0) + "\" width=\"" + Num(x1 - x0, 0) +
       "\" height=\"" + Num(y0 - y1, 0) + "\" fill=\"#fbfcfd\" stroke=\"#c5ccd3\"/>";
  int decimals = 0;
  for (double v : Ticks(ylo, yhi, 5, decimals)) {
    const double y = Map(v, ylo, yhi, y0, y1);
    s += "<line x1=\"" + Num(x0, 0) + "\" x2=\"" + Num(x1, 0) + "\" y1=\"" + Num(y, 1) +
         "\" y2=\"" + Num(y, 1) + "\" stroke=\"#e3e7eb\"/><text x=\"" + Num(x0 - 4, 0) + "\" y=\"" +
         Num(y + 4, 1) + "\" text-anchor=\"end\">" + Num(v, decimals) + "</text>";
  }
  for (double v : Ticks(xlo, xhi, 6, decimals)) {
    const double x = Map(v, xlo, xhi, x0, x1);
    s += "<line x1=\"" + Num(x, 1) + "\" x2=\"" + Num(x, 1) + "\" y1=\"" + Num(y0, 0) + "\" y2=\"" +
         Num(y0 + 4, 0) + "\" stroke=\"#8a96a3\"/><text x=\"" + Num(x, 1) + "\" y=\"" +
         Num(y0 + 16, 0) + "\" text-anchor=\"middle\">" + Num(v, decimals) + "</text>";
  }
  s += "<text x=\"" + Num((x0 + x1) / 2, 0) + "\" y=\"" + Num(h - 6, 0) +
       "\" text-anchor=\"middle\" fill=\"#5a6673\">" + Esc(x_axis) +
       "</text><text transform=\""
       "translate(14 " +
       Num((y0 + y1) / 2, 0) +
       ") rotate(-90)\" text-anchor=\"middle\" "
       "fill=\"#5a6673\">" +
       Esc(y_axis) + "</text>";
  for (const Entry& e : legend)
    s += "<text x=\"" + Num(e.x, 0) + "\" y=\"" + Num(15 + 14 * e.row, 0) +
         "\" text-anchor=\"end\" fill=\"" + e.series->colour + "\">" +
         (e.series->rings ? "○ " : "● ") + Esc(e.series->name) + "</text>";
  for (const Series& line : series) {
    std::string points;
    for (size_t i = 0; i < line.x.size() && i < line.y.size(); ++i) {
      if (!std::isfinite(line.x[i]) || !std::isfinite(line.y[i])) continue;
      if (!points.empty()) points += ' ';
      points +=
          Num(Map(line.x[i], xlo, xhi, x0, x1), 1) + "," + Num(Map(line.y[i], ylo, yhi, y0, y1), 1);
    }
    if (line.joined)
      s += "<polyline fill=\"none\" stroke=\"" + line.colour + "\" stroke-width=\"1.5\" points=\"" +
           points + "\"/>";
    for (size_t i = 0; line.dots && i < line.x.size() && i < line.y.size(); ++i) {
      if (!std::isfinite(line.x[i]) || !std::isfinite(line.y[i])) continue;
      const bool bad = i < line.marked.size() && line.marked[i];
      s += "<circle cx=\"" + Num(Map(line.x[i], xlo, xhi, x0, x1), 1) + "\" cy=\"" +
           Num(Map(line.y[i], ylo, yhi, y0, y1), 1) + "\" r=\"" + (bad || line.rings ? "5" : "3") +
           (line.rings ? "\" fill=\"none\" stroke-width=\"1.5\" stroke=\"" : "\" fill=\"") +
           (bad ? "#c0392b" : line.colour) + "\"><title>" +
           (i < line.labels.size() ? Esc(line.labels[i]) : std::string()) + "</title></circle>";
    }
  }
  return s + "</svg>";
}

}  // namespace calibrella::report::page
