// The frames of a camera model: read by their headers, verified, sorted into sets.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "calib/HeaderFacts.h"
#include "model/CameraModel.h"
#include "model/ModelPlanes.h"
#include "platform/Errors.h"
#include "platform/NumText.h"

namespace calibrella::model {
namespace {

// Each finding takes three entries, the last an empty one that parts it from the next.
// SurveyFrames goes by whether the report is empty, so a single block is enough to stop the
// grouping.
void AddBlock(ErrorReport& report, const std::string& name, const std::string& message) {
  report.Add(name);
  report.Add(message);
  report.Add("");
}

// One frame that passed every check of the survey. The path points into the caller's list, so a
// Read must not outlive that list.
struct Read {
  const std::string* path;
  double exposure;
  double temperature;
};

}  // namespace

std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // From 1e15 on, fixed notation would only add digits, so the shortest form takes over: 1e15
  // gives 1e+15. This also keeps the digits before the point few enough for the buffer.
  if (std::fabs(value) >= 1e15) return Shortest(value);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return Shortest(value);
  std::string s(buf, r.ptr);
  // A value that rounds to zero loses its sign: -0.004 with two decimals prints as -0.00 and
  // becomes 0.00, while -0.01 holds another digit and keeps it.
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// Without a precision, to_chars writes the fewest digits that read back as the very same double.
std::string Shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, r.ptr);
  // A whole number gets a decimal part, 300 becoming 300.0, so that it still reads as a real
  // number; 1e+20 already shows it by its exponent.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Rounds by way of the printed text, so the result is exactly the number that reading Fixed's two
// decimals gives. A value that is not finite comes back unchanged.
double Hundredths(double value) {
  double v = 0;
  if (!std::isfinite(value) || !TryStrToFloat(Fixed(value, 2), v)) return value;
  return v == 0 ? 0.0 : v;  // no negative zero
}

// Two decimals are used only when they lose nothing: 300 gives 300.00, but 0.001 would read back
// as 0 and so is written as 0.001. A NaN equals nothing and also goes to Shortest.
std::string HeaderNumber(double value) {
  const std::string fixed = Fixed(value, 2);
  double back = 0;
  if (TryStrToFloat(fixed, back) && back == value) return fixed;
  return Shortest(value);
}

namespace {
// Needs n above 4: at n = 4 alpha is one half, nothing is kept after the trimming and the divisor
// is zero.
double ComputeStackVariance(size_t n) {
  // The trimmed mean's asymptotic variance with a share alpha = 2 / n cut at each end:
  // ((1 - 2 alpha) - 2 z phi(z) + 2 alpha z^2) / (1 - 2 alpha)^2 / n, z the normal
  // distribution's (1 - alpha) quantile.
  // The quantile comes from the normal density summed by Simpson's rule (the model's own
  // exponential, so that the weights have the same bits everywhere).
  const double alpha = 2.0 / double(n);
  const auto density = [](double x) { return Exp(-x * x / 2) / std::sqrt(2 * std::numbers::pi); };
  const auto tail = [&](double z) {  // P(X > z), z >= 0
    // Simpson's rule needs an even number of steps, for the weights 1, 4, 2, ..., 4, 1. The sum
    // ends at 8, beyond which the normal tail is under 1e-15.
    constexpr int kSteps = 400;
    const double h = (8.0 - z) / kSteps;
    double sum = density(z) + density(8.0);
    for (int i = 1; i < kSteps; ++i) sum += (i % 2 ? 4 : 2) * density(z + i * h);
    return sum * h / 3;
  };
  // Bisection: the tail falls as z grows, so a tail still above alpha moves the lower end up.
  // Sixty halvings of a width of 8 go below what a double can resolve here, so no tolerance is
  // needed.
  double lo = 0, hi = 8;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (tail(mid) > alpha ? lo : hi) = mid;
  }
  const double z = (lo + hi) / 2;
  const double phi = density(z);
  const double kept = 1 - 2 * alpha;
  // For n = 10, alpha is 0.2, z about 0.842 and phi about 0.280, which gives about 0.114, against
  // 0.1 for a plain mean of ten frames.
  return ((kept - 2 * z * phi + 2 * alpha * z * z) / (kept * kept)) / double(n);
}
}  // namespace

// The variance of a set's combined frame, as a share of one frame's variance. Sets too small for
// the trimmed mean count as a plain mean, 1 / n; n = 0 gives 1 instead of a division by zero.
double StackVariance(size_t n) {
  if (n < kStackedSetFrames) return n == 0 ? 1.0 : 1.0 / double(n);
  // Worked out once for each n (some ten thousand exponentials each time).
  static std::mutex mutex;
  static std::map<size_t, double> known;
  // Held during the computation too, so that threads asking for the same n at once work it out a
  // single time.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto at = known.find(n);
  if (at != known.end()) return at->second;
  const double v = ComputeStackVariance(n);
  known.emplace(n, v);
  return v;
}

// Reorders the caller's vector. Pass a copy when the positions still matter, as CheckLeaveOut does
// with its differences.
double MedianOf(std::vector<double>& values) {
  if (values.empty()) return 0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + long(mid), values.end());
  double m = values[mid];
  if (values.size() % 2 == 0) {
    // After nth_element nothing before mid is greater than values[mid], so the lower middle value
    // is the largest of that front part: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
    const double below = *std::max_element(values.begin(), values.begin() + long(mid));
    m = (m + below) / 2;
  }
  return m;
}

// Overwrites the values with their distances from the median, so the median must be taken
// beforehand and the originals are gone afterwards.
double RobustSigmaOf(std::vector<double>& values, double median) {
  if (values.empty()) return 0;
  for (double& v : values) v = std::fabs(v - median);
  // For normally distributed values, 1.4826 times the median absolute deviation equals the
  // standard deviation.
  return 1.4826 * MedianOf(values);
}

CameraIdentity CameraIdentity::Of(const TPlaca& frame) {
  CameraIdentity id;
  id.width = frame.Width();
  id.height = frame.Height();
  id.xbinning = frame.GetKey("XBINNING");
  id.ybinning = frame.GetKey("YBINNING");
  id.gain = frame.GetKey("GAIN");
  id.offset = frame.GetKey("OFFSET");
  id.readout_mode = frame.GetKey("READOUTM");
  id.instrument = frame.GetKey("INSTRUME");
  return id;
}

// Gives the first difference found, size before header fields, or nothing when the cameras agree.
// The message names the other frame's value first, then this one's.
std::optional<std::string> CameraIdentity::Mismatch(const CameraIdentity& other) const {
  if (width != other.width || height != other.height) {
    return "el tamaño no coincide: " + std::to_string(other.width) + " x " +
           std::to_string(other.height) + " frente a " + std::to_string(width) + " x " +
           std::to_string(height);
  }
  // Numbers compare as numbers ("2" and "2.0" are one binning); texts as texts.
  const auto differ = [](const std::string& a, const std::string& b) {
    double x = 0, y = 0;
    if (TryStrToFloat(a, x) && TryStrToFloat(b, y)) return x != y;
    return a != b;
  };
  const struct {
    const std::string& mine;
    const std::string& theirs;
    const char* what;
  } fields[] = {
      {xbinning, other.xbinning, "el binning (XBINNING)"},
      {ybinning, other.ybinning, "el binning (YBINNING)"},
      {gain, other.gain, "la ganancia (GAIN)"},
      {offset, other.offset, "el offset (OFFSET)"},
      {readout_mode, other.readout_mode, "el modo de lectura (READOUTM)"},
      {instrument, other.instrument, "la cámara (INSTRUME)"},
  };
  for (const auto& f : fields) {
    // A keyword absent from both headers is no difference; one absent from a single header is, and
    // shows as (ninguno).
    if (f.mine.empty() && f.theirs.empty()) continue;
    if (f.mine.empty() != f.theirs.empty() || differ(f.mine, f.theirs)) {
      const auto shown = [](const std::string& s) { return s.empty() ? "(ninguno)" : s; };
      return std::string(f.what) + " no coincide: " + shown(f.theirs) + " frente a " +
             shown(f.mine);
    }
  }
  return std::nullopt;
}

// Checks every frame before grouping any, so that one run reports all the bad ones. The groups are
// filled only when there are no findings.
FrameSurvey SurveyFrames(const std::vector<std::string>& frames, ProgressSink& progress) {
  if (frames.empty()) throw Exception("No se han dado fotogramas para el modelo de la cámara");
  FrameSurvey survey;
  TPlaca frame(nullptr);
  std::vector<Read> reads;
  bool first = true;
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string& path = frames[i];
    progress.Status(StatusEvent::Verifying(path, i, frames.size()));
    const bool loaded = frame.LoadFitsHeader(path);
    if (!loaded) {
      AddBlock(survey.findings, path,
               frame.Refusal == LoadRefusal::kNot16Bit ? "   Formato (BITPIX) no soportado"
                                                       : "   " + frame.LastError);
      continue;
    }
    const CameraIdentity id = CameraIdentity::Of(frame);
    // The first frame whose header loads sets the camera for the rest, even if its own exposure or
    // temperature is rejected below.
    if (first) {
      survey.camera = id;
      first = false;
    } else if (id.width != survey.camera.width || id.height != survey.camera.height) {
      AddBlock(survey.findings, path, "   Dimensiones incorrectas");
      continue;
    } else if (const auto why = survey.camera.Mismatch(id)) {
      AddBlock(survey.findings, path, "   Otra cámara: " + *why);
      continue;
    }
    double exposure = 0, temperature = 0;
    const bool has_exposure = TryStrToFloat(calibrella::ExposureText(frame), exposure);
    const bool has_temperature = TryStrToFloat(calibrella::TemperatureText(frame), temperature);
    // The checks up to the next continue do not exclude one another: a frame lacking both values
    // gets two blocks.
    if (!has_exposure)
      AddBlock(survey.findings, path, "   Error en formato de cabecera: Exposición");
    if (!has_temperature)
      AddBlock(survey.findings, path, "   Error en formato de cabecera: Temperatura");
    if (has_exposure && (exposure < 0 || !std::isfinite(exposure)))
      AddBlock(survey.findings, path, "   Exposición negativa o no finita");
    if (has_temperature && !std::isfinite(temperature))
      AddBlock(survey.findings, path, "   Temperatura no finita");
    if (!has_exposure || !has_temperature || !std::isfinite(exposure) || exposure < 0 ||
        !std::isfinite(temperature))
      continue;
    // A negative zero passes the sign test above and is stored as plain zero.
    reads.push_back({&path, exposure == 0 ? 0.0 : exposure, temperature});
  }
  if (!survey.findings.Empty()) return survey;

  // Sets: a frame joins the first set of its exposure whose first frame lies within the
  // tolerance of its temperature, as the verification holds every frame of a set to the
  // first dark frame's temperature; otherwise it starts one.
  struct Set {
    double exposure;
    // The temperature of the set's first frame, fixed while the sum grows. Comparing with a
    // running mean instead would let a set drift beyond the tolerance.
    double anchor;
    double sum = 0;
    std::vector<std::string> files;
  };
  std::vector<Set> sets;
  for (const Read& r : reads) {
    // Takes the first set that fits, not the nearest, so the order of the frames can change the
    // grouping. Exposures must be exactly equal.
    auto it = std::find_if(sets.begin(), sets.end(), [&](const Set& s) {
      return s.exposure == r.exposure &&
             std::fabs(s.anchor - r.temperature) <= kGroupTemperatureTolerance;
    });
    if (it == sets.end()) {
      sets.push_back({r.exposure, r.temperature, 0, {}});
      // push_back may move the sets in memory, so the iterator is taken afresh.
      it = sets.end() - 1;
    }
    it->sum += r.temperature;
    it->files.push_back(*r.path);
  }
  for (const Set& s : sets) {
    const double temperature = Hundredths(s.sum / double(s.files.size()));
    if (s.files.size() >= kStackedSetFrames) {
      survey.groups.push_back({s.exposure == 0, s.exposure, temperature, s.files});
    } else {
      // Each frame of a small set enters alone, at its own temperature.
      for (const std::string& f : s.files) {
        // Every file of a set came from reads, so the search finds an entry.
        const auto r = std::find_if(reads.begin(), reads.end(),
                                    [&](const Read& x) { return x.path == &f || *x.path == f; });
        survey.groups.push_back({s.exposure == 0, s.exposure, Hundredths(r->temperature), {f}});
      }
    }
  }
  // ShownOrder relies on this order, bias first and then rising temperature. Groups equal in all
  // three keys stay in the order they were made.
  std::stable_sort(survey.groups.begin(), survey.groups.end(),
                   [](const FrameGroup& a, const FrameGroup& b) {
                     if (a.bias != b.bias) return a.bias;
                     if (a.temperature != b.temperature) return a.temperature < b.temperature;
                     return a.exposure < b.exposure;
                   });
  return survey;
}

// Returns positions and leaves the groups alone. Where the tolerance covers 0.02 °C, a 300 s dark
// at -10.02 precedes a 60 s one at -10.00 in the groups, but is shown after it.
std::vector<size_t> ShownOrder(const std::vector<FrameGroup>& groups) {
  // The groups come by kind, then temperature: each starts a temperature of its own when it
  // lies beyond the tolerance of the first of the temperature before it.
  std::vector<size_t> order(groups.size()), temperature_of(groups.size(), 0);
  size_t temperature = 0, first = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    order[g] = g;
    if (g > 0 && (groups[g].bias != groups[first].bias ||
                  std::fabs(groups[g].temperature - groups[first].temperature) >
                      kGroupTemperatureTolerance)) {
      ++temperature;
      first = g;
    }
    temperature_of[g] = temperature;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (temperature_of[a] != temperature_of[b]) return temperature_of[a] < temperature_of[b];
    return groups[a].exposure < groups[b].exposure;
  });
  return order;
}

std::string GroupLine(const FrameGroup& group) {
  char line[160];
  std::snprintf(line, sizeof line, "%-5s %9s s %8s °C %5zu", group.bias ? "bias" : "dark",
                Compact(group.exposure).c_str(), Fixed(group.temperature, 2).c_str(),
                group.files.size());
  std::string text = line;
  // The path is added outside the fixed buffer, so a long one is not cut.
  if (group.files.size() == 1) text += "  " + group.files.front();
  return text;
}

// Drops the zeros that Fixed pads with: 300 gives 300.00 and then 300, -10.5 gives -10.50 and then
// -10.5.
std::string Compact(double v) {
  std::string s = Fixed(v, 2);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? std::string("0") : s;
}

std::string DarkFileName(const std::string& base, const DarkRequest& r) {
  return base + "_" + Compact(r.exposure) + "s_" + Compact(r.temperature) + "C.fit";
}

// Splits at commas: 300@-10.5,60@0 gives two requests. A negative exposure passes here and is
// turned down later by CameraModel::Refusal.
std::vector<DarkRequest> ParseDarkRequests(const std::string& text) {
  std::vector<DarkRequest> requests;
  size_t start = 0;
  // With <= an empty last item is still read, so empty text or a trailing comma throws. After the
  // last item start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    const size_t at = item.find('@');
    DarkRequest r;
    r.text = item;
    if (at == std::string::npos || !TryStrToFloat(item.substr(0, at), r.exposure) ||
        !TryStrToFloat(item.substr(at + 1), r.temperature) || !std::isfinite(r.exposure) ||
        !std::isfinite(r.temperature)) {
      throw Exception("Petición de dark no válida: '" + item +
                      "' (se espera SEGUNDOS@GRADOS, como 300@-10.5)");
    }
    requests.push_back(r);
    start = comma + 1;
  }
  return requests;
}

}  // namespace calibrella::model
