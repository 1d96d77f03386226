/*
 * Chooses, for each light frame, the dark that calibrates it: a real set of the same exposure, a
 * synthetic one from the camera model, or none, with a reason in Spanish. ReadLightHeader turns a
 * FITS header into a LightHeader, and Decide passes these one by one to a Decider, which checks
 * camera, exposure and temperature in that order before looking for a dark. The darks to make
 * gather in one list shared by the lights, which refer to it by index, so its entries must keep
 * their places. The functions at the end write the finished decision as JSON, CSV or a text table.
 */
#include "outputs/DarksForLights.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "UTPlaca.h"
#include "analysis/Texts.h"
#include "calib/HeaderFacts.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"

namespace calibrella::lights {
namespace {

using report::FixedText;
using report::ShortestText;

// A header longer than this is no image header (a file of blanks would be read to its end).
constexpr size_t kMaxHeaderBlocks = 10000;

// A text that is no number and a NaN or infinity both come back as no value, so callers can
// compare what they get without testing it again.
std::optional<double> NumberKey(const TPlaca& frame, const char* key) {
  double v = 0;
  if (TryStrToFloat(frame.GetKey(key).substr(0, kValueTextLength), v) && std::isfinite(v)) return v;
  return std::nullopt;
}

// An empty text counts as not given, so CameraMismatch does not take it for a different camera.
std::optional<std::string> TextKey(const TPlaca& frame, const char* key) {
  std::string text = frame.GetKey(key);
  if (text.empty()) return std::nullopt;
  return text;
}

// "-10.2 °C", rounded as the darks' names round it (ConditionTemperature), so that a set at
// -9.95 °C reads -10.0 °C in the reason as in the name of its dark.
std::string Celsius(double t) {
  return FixedText(ConditionTemperature(t), 1) +
         " \xC2\xB0"
         "C";
}
// An exposure as a person writes it: "300", "0.5".
std::string SecondsText(double t) {
  // Whole values go through an integer so that 300.0 reads "300". The bound keeps the cast within
  // int64_t, since converting a double beyond its range is undefined; larger values and fractions
  // take the shortest text.
  if (t == std::floor(t) && std::fabs(t) < 1e15) return std::to_string(static_cast<int64_t>(t));
  return ShortestText(t);
}
// "300 s", "0.5 s"
std::string Seconds(double t) { return SecondsText(t) + " s"; }

std::string Number(const std::optional<double>& v) { return v ? SecondsText(*v) : "-"; }

}  // namespace

// Returns the differences as one Spanish phrase, empty when there are none, and the caller takes
// an empty text as a match. The sizes are always compared; the header values count only where both
// sides give them.
std::string CameraMismatch(const CameraIdentity& frames, const CameraIdentity& light,
                           bool model_file) {
  const std::string theirs = model_file ? " en el modelo)" : " en los fotogramas)";
  std::vector<std::string> parts;
  if (frames.width != light.width || frames.height != light.height) {
    parts.push_back("el tama\xC3\xB1o (" + std::to_string(light.width) + " x " +
                    std::to_string(light.height) + " en el light, " + std::to_string(frames.width) +
                    " x " + std::to_string(frames.height) + theirs);
  }
  auto number = [&](const char* what, const char* key, const std::optional<double>& f,
                    const std::optional<double>& l) {
    // Exact comparison, and a value missing on either side is no mismatch. Gains of 100 in the
    // frames and 120 in the light give "la ganancia (GAIN 120 en el light, 100 en los
    // fotogramas)".
    if (f && l && *f != *l)
      parts.push_back(std::string(what) + " (" + key + " " + SecondsText(*l) + " en el light, " +
                      SecondsText(*f) + theirs);
  };
  auto text = [&](const char* what, const char* key, const std::optional<std::string>& f,
                  const std::optional<std::string>& l) {
    if (f && l && *f != *l)
      parts.push_back(std::string(what) + " (" + key + " '" + *l + "' en el light, '" + *f + "'" +
                      theirs);
  };
  number("el binning en x", "XBINNING", frames.xbinning, light.xbinning);
  number("el binning en y", "YBINNING", frames.ybinning, light.ybinning);
  number("la ganancia", "GAIN", frames.gain, light.gain);
  number("el offset", "OFFSET", frames.offset, light.offset);
  text("el modo de lectura", "READOUTM", frames.readout_mode, light.readout_mode);
  text("el instrumento", "INSTRUME", frames.instrument, light.instrument);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Joins as a Spanish list: three parts give "a, b y c", the last one alone being preceded by "
    // y ".
    if (i > 0) out += i + 1 == parts.size() ? " y " : ", ";
    out += parts[i];
  }
  return out;
}

// Size and keys start from the first frame; a key it lacks is taken from the first later frame
// that has it. The frames are not compared with one another, and an empty list gives a default
// identity.
CameraIdentity CameraOfFrames(const std::vector<LightHeader>& frames) {
  CameraIdentity c;
  if (frames.empty()) return c;
  c = frames.front().camera;
  for (const LightHeader& f : frames) {
    if (!c.xbinning) c.xbinning = f.camera.xbinning;
    if (!c.ybinning) c.ybinning = f.camera.ybinning;
    if (!c.gain) c.gain = f.camera.gain;
    if (!c.offset) c.offset = f.camera.offset;
    if (!c.readout_mode) c.readout_mode = f.camera.readout_mode;
    if (!c.instrument) c.instrument = f.camera.instrument;
  }
  return c;
}

// Reads the header blocks alone, not the pixels. A file that cannot be opened, read or accepted is
// reported in `unreadable` instead of by an exception, so one bad light does not stop a run; the
// other fields, save the path, then stay at their defaults.
LightHeader ReadLightHeader(const std::string& path) {
  LightHeader h;
  h.path = path;
  TPlaca frame(nullptr);
  try {
    if (!FileExists(path)) {
      h.unreadable = "no existe el fichero";
      return h;
    }
    InFile in(path);
    std::string block(kBlockSize, ' ');
    bool end = false;
    for (size_t b = 0; !end; ++b) {
      // The count is tested before the read, so no more than kMaxHeaderBlocks blocks are ever
      // read. A file that ends in the middle of a block gets the same message, since its END was
      // not found either.
      if (b == kMaxHeaderBlocks || in.Read(block.data(), kBlockSize) != kBlockSize) {
        h.unreadable = "la cabecera FITS no termina (sin END)";
        return h;
      }
      for (size_t c = 0; c < kCardsPerBlock && !end; ++c) {
        // FITS cards have a fixed length and no line ends, so they are cut by position. END stops
        // both loops and is not stored, which the size computed below relies on.
        std::string card = block.substr(c * kCardSize, kCardSize);
        if (TrimCard(card) == "END") {
          end = true;
        } else {
          frame.Header.push_back(std::move(card));
        }
      }
    }
  } catch (const std::exception& e) {
    h.unreadable = std::string("no se puede leer: ") + e.what();
    return h;
  }
  // Header blocks including the END card, which is not among the stored cards. With 36 cards to a
  // block, 35 cards and END fill one block (35 / 36 + 1 = 1), while 36 cards push END into a
  // second (36 / 36 + 1 = 2).
  const uint64_t header_bytes = uint64_t(frame.Header.size() / kCardsPerBlock + 1) * kBlockSize;
  int32_t naxis = 0, width = 0, height = 0, planes = 1, bitpix = 0;
  // The first test that fails gives the reason. The values are filled in as the chain goes on:
  // NAXIS3 is looked at only for three axes, and `planes` stays 1 for two, so the size product
  // further down holds for both.
  if (frame.GetKey("SIMPLE") != "T") {
    h.unreadable = "no es un fichero FITS (SIMPLE)";
  } else if (!TryIntegerText(frame.GetKey("NAXIS"), naxis) || (naxis != 2 && naxis != 3)) {
    h.unreadable = "no es una imagen de dos ejes (NAXIS " + frame.GetKey("NAXIS") + ")";
  } else if (!TryIntegerText(frame.GetKey("NAXIS1"), width) ||
             !TryIntegerText(frame.GetKey("NAXIS2"), height) || width <= 0 || height <= 0) {
    h.unreadable = "tama\xC3\xB1o sin leer (NAXIS1, NAXIS2)";
  } else if (naxis == 3 && (!TryIntegerText(frame.GetKey("NAXIS3"), planes) || planes != 1)) {
    h.unreadable = "es una imagen de " + frame.GetKey("NAXIS3") + " planos (NAXIS3), no un " +
                   "fotograma de la c\xC3\xA1mara";
  }
  // Tested apart so that an earlier reason is not overwritten. Negative BITPIX values are the
  // floating point formats of FITS; their absolute value is still the bits per pixel.
  if (h.unreadable.empty() && (!TryIntegerText(frame.GetKey("BITPIX"), bitpix) ||
                               (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 &&
                                bitpix != -32 && bitpix != -64)))
    h.unreadable = "BITPIX sin leer (" + frame.GetKey("BITPIX") + ")";
  if (!h.unreadable.empty()) return h;
  // Where the pixels end, without the padding of the last block. The factors are widened first
  // because the product can pass 32 bits. A header of 2880 bytes and 4000 x 3000 pixels of 16 bits
  // give 2880 + 24000000 = 24002880.
  h.data_end = header_bytes + uint64_t(std::abs(bitpix) / 8) * uint64_t(width) * uint64_t(height) *
                                  uint64_t(planes);
  h.camera.width = width;
  h.camera.height = height;
  h.camera.xbinning = NumberKey(frame, "XBINNING");
  h.camera.ybinning = NumberKey(frame, "YBINNING");
  h.camera.gain = NumberKey(frame, "GAIN");
  h.camera.offset = NumberKey(frame, "OFFSET");
  h.camera.readout_mode = TextKey(frame, "READOUTM");
  h.camera.instrument = TextKey(frame, "INSTRUME");
  ReadHeaderPair(frame, kExposureKeys, h.exposure, h.exposure_keyword);
  ReadHeaderPair(frame, kTemperatureKeys, h.temperature, h.temperature_keyword);
  // A NaN exposure would pass the test for negative values and equal no real set, so it is dropped
  // here and the light is refused for having none. A temperature dropped here lets SET-TEMP be
  // considered.
  if (h.exposure && !std::isfinite(*h.exposure)) h.exposure.reset();
  if (h.temperature && !std::isfinite(*h.temperature)) h.temperature.reset();
  h.set_temperature = NumberKey(frame, "SET-TEMP");
  h.date_obs = frame.GetKey("DATE-OBS");
  return h;
}

// The fixed words of the JSON and CSV output, for programs to read; the table shows HowText
// instead. A value outside the enumeration reads as refused.
const char* HowWord(How how) {
  switch (how) {
    case How::kReal:
      return "real";
    case How::kSynthetic:
      return "synthetic";
    case How::kRefused:
      return "refused";
  }
  return "refused";
}

const char* HowText(How how) {
  switch (how) {
    case How::kReal:
      return "real";
    case How::kSynthetic:
      return "sint\xC3\xA9tico";
    case How::kRefused:
      return "rechazado";
  }
  return "rechazado";
}

// The temperature to 0.1 °C at which synthetic darks are made and every dark is named. Lights at
// -9.96 and -10.04 both give -10.0 and so share one synthetic dark.
double ConditionTemperature(double celsius) {
  // Halves away from zero on the decimal text the temperature is written with: the name
  // and the dark agree with what a person reads.
  const double tenths = std::round(celsius * 10.0);
  // Dividing whole tenths gives the same double for the same tenth, which SyntheticPlan needs for
  // its exact comparison.
  const double t = tenths / 10.0;
  // -0.04 rounds to negative zero, which would be written "-0.0"; it is turned into plain zero.
  return t == 0.0 ? 0.0 : t;
}

// 300 s at -10 °C give "dark_300s_-10.0C.fit". Decider::Add cuts the last four characters to
// insert a number, so the ending must keep that length.
std::string DarkFileName(double exposure, double temperature) {
  return "dark_" + SecondsText(exposure) + "s_" + FixedText(temperature, 1) + "C.fit";
}

namespace {

// Decides lights one at a time and appends the darks they need to the caller's decision. It holds
// references to the source, the options and the decision, which must outlive it.
class Decider {
 public:
  Decider(const DarkSource& source, const DecisionOptions& options, DarksDecision& out)
      : source_(source),
        options_(options),
        out_(out),
        camera_(source.Camera()),
        sets_(source.RealSets()),
        range_(source.FittedTemperatures()) {
    // Names from an earlier decision count as taken, so new darks do not reuse them.
    for (const DarkPlan& plan : out_.darks) names_.insert(plan.file);
  }

  // Decides one light. The tests run from the most basic on and the first failure is the one
  // reported; the camera is compared only after the header is known to be readable. The dark is
  // added to the shared list here, but the light itself is appended by Decide.
  LightDecision One(const LightHeader& h) {
    LightDecision d;
    d.light = h.path;
    d.exposure = h.exposure;
    d.temperature = h.temperature;  // measured: the table shows it, refused or not
    // Returns a copy of `d` as filled so far, so a refused light still shows its exposure and
    // temperature, with no dark.
    auto refuse = [&](const std::string& why) {
      d.how = How::kRefused;
      d.reason = "Rechazado: " + why + ".";
      return d;
    };
    if (!h.unreadable.empty()) return refuse(h.unreadable);
    const std::string mismatch = CameraMismatch(camera_, h.camera, source_.FromModelFile());
    if (!mismatch.empty())
      return refuse("es de otra c\xC3\xA1mara o configuraci\xC3\xB3n: " + mismatch);
    if (!h.exposure) return refuse("el light no tiene exposici\xC3\xB3n (EXPTIME ni EXPOSURE)");
    if (*h.exposure < 0) return refuse("exposici\xC3\xB3n negativa (" + Seconds(*h.exposure) + ")");
    std::string set_point_note;
    double temperature = 0;
    // A measured temperature wins. The set point stands in only when there is none and the option
    // allows it, and then the note follows into the reason, whatever the outcome.
    if (h.temperature) {
      temperature = *h.temperature;
    } else if (!h.set_temperature) {
      return refuse(
          "el light no tiene temperatura (TEMPERAT ni CCD-TEMP ni SET-TEMP), y no se adivina");
    } else if (!options_.use_set_point) {
      return refuse(
          "el light no tiene temperatura medida (TEMPERAT ni CCD-TEMP), solo la "
          "de consigna SET-TEMP " +
          Celsius(*h.set_temperature) + ", que solo se usa con --use-set-point");
    } else {
      temperature = *h.set_temperature;
      set_point_note = "; temperatura de consigna SET-TEMP (" + Celsius(temperature) +
                       "), no medida, por --use-set-point";
    }
    d.temperature = temperature;
    const double t = *h.exposure;

    // A real set of exactly this exposure, the nearest in temperature within the tolerance.
    std::optional<size_t> best;
    std::optional<size_t> nearest_other;  // of this exposure, beyond the tolerance
    for (size_t i = 0; i < sets_.size(); ++i) {
      // Exact equality: a light of 300 s takes no set of 300.5 s, however near in temperature.
      if (sets_[i].exposure != t) continue;
      const double diff = std::fabs(sets_[i].temperature - temperature);
      // Nearer wins; at equal distance the set of more frames does, and if those are equal too the
      // earlier one in the list stays.
      auto closer = [&](const std::optional<size_t>& than) {
        if (!than) return true;
        const double other = std::fabs(sets_[*than].temperature - temperature);
        return diff < other || (diff == other && sets_[i].frames > sets_[*than].frames);
      };
      // The tolerance itself is still within. A set beyond it is never used as the dark; the
      // nearest one serves only to explain why a synthetic dark was made.
      if (diff <= kRealTolerance) {
        if (closer(best)) best = i;
      } else if (closer(nearest_other)) {
        nearest_other = i;
      }
    }
    // A real set is taken before the model's range is looked at, so a light far outside the fitted
    // temperatures can still have one. No expected error is set for it.
    if (best) {
      const RealDarkSet& s = sets_[*best];
      d.how = How::kReal;
      d.dark = RealPlan(*best);
      d.reason = "Dark real: " + std::to_string(s.frames) + " darks de " + Seconds(s.exposure) +
                 " a " + Celsius(s.temperature) +
                 (s.bias_note.empty() ? std::string() : " con " + s.bias_note) + ", a " +
                 FixedText(std::fabs(s.temperature - temperature), 1) +
                 " \xC2\xB0"
                 "C del light" +
                 set_point_note + ".";
      return d;
    }

    // Synthetic, within the fitted temperatures and their margin.
    const double condition = ConditionTemperature(temperature);
    // At most one of the two is positive; inside the range neither is. With a range of -20 to 0
    // °C, a light at 3 °C gives -23 and 3, so it lies 3 °C outside. The measured value is tested
    // here, not the rounded one.
    const double below = range_.low - temperature;
    const double above = temperature - range_.high;
    const double outside = std::max(below, above);
    std::string range_note;
    if (outside > kRangeMargin) {
      const std::string where = Celsius(temperature) + " queda " + FixedText(outside, 1) +
                                " \xC2\xB0"
                                "C fuera de las temperaturas del modelo (" +
                                Celsius(range_.low) + " a " + Celsius(range_.high) + ")";
      if (!options_.extrapolate)
        return refuse(where + "; --extrapolate lo permite" + set_point_note);
      range_note = "; extrapolado por --extrapolate: " + where;
    }
    // Asked at the rounded temperature, as are the note and the error below, because that is the
    // temperature the dark is made at.
    const std::string refusal = source_.SyntheticRefusal(t, condition);
    if (!refusal.empty()) return refuse(refusal + set_point_note);
    std::string why;
    if (nearest_other) {
      why = "los darks reales de " + Seconds(t) + " m\xC3\xA1s cercanos est\xC3\xA1n a " +
            Celsius(sets_[*nearest_other].temperature);
    } else if (sets_.empty()) {
      why = "sin darks reales";
    } else {
      why = "no hay darks reales de " + Seconds(t);
    }
    const std::string note = source_.SyntheticNote(t, condition);
    if (!note.empty()) why += "; " + note;
    d.how = How::kSynthetic;
    // Must come before SyntheticPlan, which stores the figure in the plan.
    d.expected_error = source_.ExpectedError(t, condition);
    d.dark = SyntheticPlan(t, condition, *d.expected_error);
    d.reason = "Sint\xC3\xA9tico del modelo a " + Seconds(t) + " y " + Celsius(condition) + " (" +
               why + "), error esperado " + FixedText(*d.expected_error, 1) + " ADU" + range_note +
               set_point_note + ".";
    return d;
  }

 private:
  // Lights using the same set share one plan, found by the set's index. Plans carried over from an
  // earlier decision therefore match only if the source lists its sets in the same order.
  size_t RealPlan(size_t set) {
    for (size_t i = 0; i < out_.darks.size(); ++i)
      if (out_.darks[i].how == How::kReal && out_.darks[i].real_set == set) return i;
    DarkPlan plan;
    plan.how = How::kReal;
    plan.real_set = set;
    plan.exposure = sets_[set].exposure;
    plan.temperature = sets_[set].temperature;
    return Add(std::move(plan));
  }

  // Shares a plan between lights of equal exposure and equal rounded temperature. A plan that is
  // found keeps the error it was first given.
  size_t SyntheticPlan(double t, double temperature, double error) {
    for (size_t i = 0; i < out_.darks.size(); ++i) {
      const DarkPlan& p = out_.darks[i];
      if (p.how == How::kSynthetic && p.exposure == t && p.temperature == temperature) return i;
    }
    DarkPlan plan;
    plan.how = How::kSynthetic;
    plan.exposure = t;
    plan.temperature = temperature;
    plan.expected_error = error;
    return Add(std::move(plan));
  }

  // Two darks whose names would be one (a real set and another beside it) are told apart.
  size_t Add(DarkPlan plan) {
    // The name uses the rounded temperature while the plan keeps its own, so real sets of 300 s at
    // -10.04 and -9.98 °C meet here: the second becomes "dark_300s_-10.0C_2.fit".
    const std::string base = DarkFileName(plan.exposure, ConditionTemperature(plan.temperature));
    std::string name = base;
    for (int n = 2; names_.count(name) != 0; ++n)
      name = base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".fit";
    names_.insert(name);
    plan.file = name;
    out_.darks.push_back(std::move(plan));
    // The index is what the lights store, so plans are only ever appended, not moved or removed.
    return out_.darks.size() - 1;
  }

  const DarkSource& source_;
  const DecisionOptions& options_;
  DarksDecision& out_;
  CameraIdentity camera_;
  std::vector<RealDarkSet> sets_;
  TemperatureRange range_;
  std::set<std::string> names_;
};

}  // namespace

// With `previous`, its lights and darks are kept as they are and the new lights are added after
// them, reusing its plans where they fit. The order of the lights sets the order of the darks and
// which of two equal names gets the number.
DarksDecision Decide(const std::vector<LightHeader>& lights, const DarkSource& source,
                     const DecisionOptions& options, const DarksDecision* previous) {
  DarksDecision out;
  if (previous) out = *previous;
  // Built after the copy above, since its constructor collects the names already in `out`.
  Decider decider(source, options, out);
  for (const LightHeader& h : lights) {
    LightDecision d = decider.One(h);
    out.lights.push_back(std::move(d));
  }
  return out;
}

namespace {

using Json = nlohmann::ordered_json;

std::string DarkOf(const DarksDecision& decision, const LightDecision& d) {
  return d.dark ? decision.darks[*d.dark].file : std::string();
}

// Quotes a field only when it holds a comma, a quote or a line end, and doubles the quotes inside:
// a "b", c becomes "a ""b"", c".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Width on screen of a UTF-8 text: its characters, not its bytes.
size_t Columns(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character and are skipped: "°C" has three bytes and
  // counts as two. Each code point is taken as one column wide.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A text already as wide is returned whole, not cut; the test also keeps the unsigned subtraction
// from wrapping round.
std::string Padded(const std::string& text, size_t width) {
  const size_t n = Columns(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace

// The ordered JSON type writes the keys in the order they are set here. A missing dark or error is
// written as null, not left out, so each entry has the same keys.
std::string DecisionsJson(const DarksDecision& decision) {
  Json lights = Json::array();
  for (const LightDecision& d : decision.lights) {
    Json e;
    e["light"] = d.light;
    e["dark"] = d.dark ? Json(DarkOf(decision, d)) : Json(nullptr);
    e["how"] = HowWord(d.how);
    e["reason"] = d.reason;
    e["expected_error_adu"] = d.expected_error ? Json(*d.expected_error) : Json(nullptr);
    lights.push_back(std::move(e));
  }
  Json j;
  j["lights"] = std::move(lights);
  // Bytes that are not valid UTF-8, as a path may hold, are replaced; the library's default
  // handling would throw. Accented letters are written as they are, not escaped.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Lines end in CR LF. A missing dark or error is an empty field, and the reasons need CsvField
// since many contain commas.
std::string DecisionsCsv(const DarksDecision& decision) {
  std::string out = "light,dark,how,reason,expected_error_adu\r\n";
  for (const LightDecision& d : decision.lights) {
    out += CsvField(d.light) + "," + CsvField(DarkOf(decision, d)) + "," + HowWord(d.how) + "," +
           CsvField(d.reason) + "," + (d.expected_error ? ShortestText(*d.expected_error) : "") +
           "\r\n";
  }
  return out;
}

namespace {

// The table's rows: the heading, then one per light; its columns as wide as the widest cell
// of the heading and of every light of the decision.
struct TableRow {
  std::string light, t, temperature, how, dark, error;
};

TableRow RowOf(const DarksDecision& decision, const LightDecision& d) {
  return {d.light,
          Number(d.exposure),
          d.temperature ? FixedText(*d.temperature, 1) : "-",
          HowText(d.how),
          d.dark ? DarkOf(decision, d) : "-",
          d.expected_error ? FixedText(*d.expected_error, 1) : "-"};
}

// Widths come from the heading and the whole decision, so they must be known before the first line
// is written. The heading is repeated in DecisionsTable and both must stay the same, or a longer
// title there would not fit its column.
struct TableColumns {
  size_t w[5] = {0, 0, 0, 0, 0};

  explicit TableColumns(const DarksDecision& decision) {
    Widen({"light", "t (s)",
           "T (\xC2\xB0"
           "C)",
           "c\xC3\xB3mo", "dark", "error (ADU)"});
    for (const LightDecision& d : decision.lights) Widen(RowOf(decision, d));
  }
  void Widen(const TableRow& r) {
    // The error is the last column and is left out, as Line writes it unpadded and so leaves no
    // trailing blanks.
    const std::string* cells[5] = {&r.light, &r.t, &r.temperature, &r.how, &r.dark};
    for (size_t i = 0; i < 5; ++i) w[i] = std::max(w[i], Columns(*cells[i]));
  }
  std::string Line(const TableRow& r) const {
    return Padded(r.light, w[0]) + "  " + Padded(r.t, w[1]) + "  " + Padded(r.temperature, w[2]) +
           "  " + Padded(r.how, w[3]) + "  " + Padded(r.dark, w[4]) + "  " + r.error + "\n";
  }
};

}  // namespace

std::string DecisionsTable(const DarksDecision& decision) {
  const TableColumns columns(decision);
  std::string out = columns.Line({"light", "t (s)",
                                  "T (\xC2\xB0"
                                  "C)",
                                  "c\xC3\xB3mo", "dark", "error (ADU)"});
  for (const LightDecision& d : decision.lights) out += columns.Line(RowOf(decision, d));
  // The refusals' reasons under the table: the table alone would not say why.
  for (const LightDecision& d : decision.lights)
    if (d.how == How::kRefused) out += d.light + ": " + d.reason + "\n";
  return out;
}

// One light's row, aligned with DecisionsTable for the same decision. The widths are worked out
// again over all its lights at each call, so a longer name added in between shifts the columns. A
// refusal's reason follows its own row here instead of coming after the table.
std::string DecisionLine(const DarksDecision& decision, const LightDecision& d) {
  std::string out = TableColumns(decision).Line(RowOf(decision, d));
  if (d.how == How::kRefused) out += d.light + ": " + d.reason + "\n";
  return out;
}

}  // namespace calibrella::lights
