// What the report pages share (the run's page and the camera model's): the style, text and
// numbers for people to read, and the SVG line chart.
#pragma once

#include <string>
#include <vector>

namespace calibrella::report::page {

// The pages' style sheet: cards and boxes on a light ground, tables that scroll inside their
// own box when wider than the page (div.scroll), charts that scale down with it.
extern const char* const kStyle;

// Text for a page: markup characters escaped, bytes that are not UTF-8 shown as U+FFFD.
std::string Esc(const std::string& text);
// A number for people to read; what is not finite shows as a dash.
std::string Num(double v, int decimals);
// Where a value sits on a chart axis from lo to hi drawn over [a, b] pixels.
double Map(double v, double lo, double hi, double a, double b);
// The ticks of an axis over [lo, hi]: steps of 1, 2 or 5 times a power of ten, about
// `want` of them, and the decimals their labels need.
std::vector<double> Ticks(double lo, double hi, int want, int& decimals);
// The opening of a chart of w x h (a maximum: it scales down with the page), with its title
// as text and as the description read aloud.
std::string SvgOpening(double w, double h, const std::string& title);

// One line of points on a chart; marked points (outliers) are drawn red and larger.
struct Series {
  std::string name;  // in the legend, in the series' colour, when the chart has several
  std::string colour;
  std::vector<double> x, y;
  std::vector<bool> marked;
  std::vector<std::string> labels;  // each point's tooltip
  bool dots = true;                 // a dot per point (long profiles go without)
  bool joined = true;               // a line through the points
  bool rings = false;               // each point a ring rather than a dot
};

// An SVG line chart with named axes and the named series' legend beside its title. It
// scales down with the page (its width is a maximum); the text stays readable to about 320
// pixels.
std::string Chart(const std::string& title, const std::string& x_axis, const std::string& y_axis,
                  const std::vector<Series>& series);

}  // namespace calibrella::report::page
