/*
 * Turns the results of a calibration into files for other tools: the two masters as float FITS
 * with descriptive header cards, and lists of pixels as text, each with a mask image beside it.
 * Each writer first builds its cards and text in memory, then hands them on with the optional set,
 * which decides when the files get their names. The three list writers differ in their rule text
 * and all end in WritePixelList, so a list and its mask come from one vector of pixels. Nothing is
 * kept between calls.
 */
#include "outputs/Outputs.h"

#include <cmath>
#include <optional>
#include <set>

#include "model/CameraModel.h"
#include "outputs/FitsOut.h"
#include "outputs/OutputSet.h"
#include "platform/Files.h"
#include "platform/FolderNames.h"
#include "platform/Memory.h"
#include "platform/NumText.h"

namespace calibrella::report {
namespace {

// Header text must be printable ASCII; other bytes of a file name become "?".
std::string Ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return out;
}

void AddHistory(std::vector<std::string>& cards, const std::string& text) {
  for (std::string& card : HistoryCards(Ascii(text))) cards.push_back(std::move(card));
}

// Keeps the order of the frames. The prefix tells the kinds apart in the thermal master, whose
// HISTORY lists both.
void AddInputs(std::vector<std::string>& cards, const std::vector<FrameRecord>& frames, bool bias) {
  for (const FrameRecord& f : frames)
    if (f.is_bias == bias) AddHistory(cards, std::string(bias ? "bias: " : "dark: ") + f.file);
}

// The flag number decides both how the frames' values are compared and whether the card is a bare
// value or a quoted string. An entry is matched to FrameRecord::carried by position alone, so
// moving one here without the other puts values under the wrong keyword.
struct Carried {
  const char* key;
  bool number;
  const char* comment;
};
// The comments of the carried keywords, in the order of kCarriedKeywords.
constexpr Carried kCarried[kCarriedCount] = {
    {"INSTRUME", false, "instrument of the frames"},
    {"XBINNING", true, "binning along x"},
    {"YBINNING", true, "binning along y"},
    {"XPIXSZ", true, "pixel width (um)"},
    {"YPIXSZ", true, "pixel height (um)"},
    {"GAIN", true, "gain as the frames give it"},
    {"EGAIN", true, "electrons per ADU"},
    {"OFFSET", true, "offset as the frames give it"},
    {"DATE-OBS", false, "start of the first frame"},
};

// A header number as a FITS value: integer text for a whole number, else the shortest
// text of the double; nothing when the text is no number.
std::optional<std::string> NumberValue(const std::string& text) {
  int32_t whole = 0;
  // Text with "$", "x" or "X" is kept off the integer path even when TryIntegerText accepts it,
  // and is left to the float parse below.
  if (TryIntegerText(text, whole) && text.find_first_of("$xX") == std::string::npos)
    return std::to_string(whole);
  double v = 0;
  // A FITS header number has no form for infinity or NaN, so such a value counts as no number and
  // its card is left out.
  if (!TryStrToFloat(text, v) || !std::isfinite(v)) return std::nullopt;
  return ShortestText(v);
}

// The cards the frames of a kind agree on: each keyword of kCarriedKeywords that every
// frame has with one value (numbers compared as numbers); DATE-OBS is the first frame's.
std::vector<std::string> CarriedCards(const std::vector<const FrameRecord*>& frames) {
  std::vector<std::string> cards;
  if (frames.empty()) return cards;
  for (size_t k = 0; k < kCarriedCount; ++k) {
    const Carried& c = kCarried[k];
    // A record with fewer carried values than keywords reads as empty. The conditional makes a
    // temporary string, which the reference keeps alive for this turn of the loop.
    const std::string& first =
        k < frames.front()->carried.size() ? frames.front()->carried[k] : std::string();
    if (first.empty()) continue;
    std::optional<std::string> value = c.number ? NumberValue(first) : Ascii(first);
    if (!value) continue;
    const bool first_only = std::string_view(c.key) == "DATE-OBS";
    for (const FrameRecord* f : frames) {
      // DATE-OBS is expected to differ between frames, so it skips the comparison; for the others
      // the loop stops at the first disagreement.
      if (first_only || !value) break;
      const std::string text = k < f->carried.size() ? f->carried[k] : std::string();
      const std::optional<std::string> other = c.number ? NumberValue(text) : Ascii(text);
      // Both sides went through the same conversion, so what is compared is the text the card
      // would carry. One frame without the keyword, or with a number that cannot be read, drops
      // the card for the whole master.
      if (text.empty() || other != value) value.reset();
    }
    if (!value) continue;
    cards.push_back(c.number ? ValueCard(c.key, *value, c.comment)
                             : StringCard(c.key, *value, c.comment));
  }
  return cards;
}

}  // namespace

void WriteMasters(const std::string& dir, const Calibration& calibration,
                  const std::vector<FrameRecord>& frames, OutputSet* set) {
  // Both calls get the full list of frames: WriteMaster picks out its own kind, and the thermal
  // master names the bias frames as well.
  WriteMaster(dir, calibration, frames, true, set);
  WriteMaster(dir, calibration, frames, false, set);
}

void WriteMaster(const std::string& dir, const Calibration& calibration,
                 const std::vector<FrameRecord>& frames, bool bias, OutputSet* set) {
  const CalibrationState& state = calibration.State;
  const std::string base = WithSeparator(dir);
  size_t n_bias = 0, n_dark = 0;
  const FrameRecord* first_dark = nullptr;
  std::vector<const FrameRecord*> kind;  // the frames of this master
  for (const FrameRecord& f : frames) {
    if (f.is_bias) {
      ++n_bias;
    } else {
      ++n_dark;
      // First in the order of the list, not by date: the order of the records decides which
      // SET-TEMP is written.
      if (first_dark == nullptr) first_dark = &f;
    }
    if (f.is_bias == bias) kind.push_back(&f);
  }
  // The sensor temperature of the master: the mean of its frames' (those that give one).
  double temperature_sum = 0;
  size_t temperatures = 0;
  for (const FrameRecord* f : kind) {
    // A frame without a temperature counts neither in the sum nor in the divisor: -10, none and
    // -12 give -22 / 2 = -11.
    if (!f->temperature) continue;
    temperature_sum += *f->temperature;
    ++temperatures;
  }
  const std::string date = UtcNowText();
  // The cards both masters share, added after the IMAGETYP and EXPTIME of each. CCD-TEMP and the
  // carried keywords come from this master's own frames, but SET-TEMP comes from the first dark
  // even in the master bias, and is absent while the list has no dark.
  auto common = [&](std::vector<std::string>& cards, size_t count) {
    if (temperatures > 0) {
      const double mean = temperature_sum / double(temperatures);
      if (std::isfinite(mean))
        cards.push_back(
            ValueCard("CCD-TEMP", ShortestText(mean), "mean sensor temperature of the frames (C)"));
    }
    for (std::string& card : CarriedCards(kind)) cards.push_back(std::move(card));
    if (first_dark != nullptr && first_dark->set_temperature)
      cards.push_back(ValueCard("SET-TEMP", ShortestText(*first_dark->set_temperature),
                                "set sensor temperature (C)"));
    // Counts all the frames of the kind, not the values averaged per pixel: by the HISTORY below,
    // 20 frames give NCOMBINE 20 and a mean of 16 values.
    cards.push_back(ValueCard("NCOMBINE", std::to_string(count), "frames combined"));
    cards.push_back(StringCard("DATE", date, "UTC date of file creation"));
    cards.push_back(StringCard("CREATOR", std::string("Calibrella ") + CALIBRELLA_VERSION, ""));
    AddHistory(cards, "Calibrella " + std::string(CALIBRELLA_VERSION) +
                          ": per-pixel mean of N-4 values after dropping the 2 lowest and the 2 "
                          "highest, N = " +
                          std::to_string(count));
  };

  if (bias) {
    std::vector<std::string> bias_cards = {StringCard("IMAGETYP", "Master Bias", "type of image"),
                                           ValueCard("EXPTIME", "0.0", "exposure time (s)")};
    common(bias_cards, n_bias);
    AddInputs(bias_cards, frames, true);
    WriteFloatFits(base + kBiasMasterName, state.BiasMaster, bias_cards, set);
    // Returning here means the thermal master is not touched, so the master bias can be written
    // while the darks are still being stacked.
    return;
  }

  std::vector<std::string> thermal_cards = {
      StringCard("IMAGETYP", "Master Thermal", "bias-free dark current, not a dark frame"),
      ValueCard("EXPTIME", ShortestText(state.DarkExposure), "exposure of the darks (s)")};
  common(thermal_cards, n_dark);
  AddHistory(thermal_cards,
             "thermal = mean of the darks minus the master bias: bias-free dark current; "
             "do not subtract a bias from it again");
  // The darks come first, then the bias frames, because the thermal master is made from both.
  AddInputs(thermal_cards, frames, false);
  AddInputs(thermal_cards, frames, true);
  WriteFloatFits(base + kThermalMasterName, state.ThermalMaster, thermal_cards, set);
}

std::string MaskPathFor(const std::string& list_path) {
  size_t name_start = 0;
  for (size_t i = 0; i < list_path.size(); ++i)
    if (IsPathSeparator(list_path[i])) name_start = i + 1;
  // Only a dot inside the file name, and not at its start, begins an extension. "run.1/hot" has
  // its dot at 3 and its name at 6, so it gives "run.1/hot_mask.fit"; ".hot" gives
  // ".hot_mask.fit". Lists that differ only in extension, such as "hot.txt" and "hot.lst", share
  // one mask name.
  const size_t dot = list_path.rfind('.');
  const std::string stem =
      dot != std::string::npos && dot > name_start ? list_path.substr(0, dot) : list_path;
  return stem + "_mask.fit";
}

// What the list holds, in words, for its header and its mask's HISTORY.
static std::string HotRuleText(const MasterSummary& thermal) {
  // A positive hot_rate selects the wording by rate; zero or less means the threshold is described
  // by sigma.
  if (thermal.hot_rate > 0)
    return "dark current > " + ShortestText(thermal.hot_rate) + " ADU/s, value > " +
           FixedText(thermal.hot_threshold, 3) + " ADU over the darks' exposure";
  return "value > median + " + FixedText(thermal.hot_sigma, 2) +
         " x robust sigma = " + FixedText(thermal.hot_threshold, 3) + " ADU";
}

// A list of pixels as "P x y H" lines under the header lines, in Siril's convention, and
// its mask beside it with the given cards.
static void WritePixelList(const std::string& list_path, std::string text,
                           const std::vector<PixelXY>& pixels, int32_t width, int32_t height,
                           const std::vector<std::string>& mask_cards, OutputSet* set) {
  // Each line takes at most 27 characters ("P " and two numbers of up to 11, " H\n"); the
  // text and the mask's sorted copy of the list are counted against the memory the system
  // can give before either is made.
  MemoryNeed need;
  need.Add(text.size() + pixels.size() * 27);
  need.Add(pixels.size() * sizeof(PixelXY));
  CheckMemory(need);
  text.reserve(text.size() + pixels.size() * 27);
  for (const PixelXY& p : pixels) {
    // Turns the FITS row, counted from the first, into the row counted from the top: with height
    // 100, y = 0 becomes 99 and y = 99 becomes 0. The mask below takes the pixels unflipped, so
    // the flip must stay in the text alone.
    text += "P " + std::to_string(p.x) + " " + std::to_string(height - 1 - p.y) + " H\n";
  }
  // Without a set the list already has its name when the mask is begun, so a failure of the mask
  // leaves the list behind; with a set neither is named before the commit.
  WriteTextFile(list_path, text, set);
  WriteMaskFits(MaskPathFor(list_path), width, height, pixels, mask_cards, set);
}

// Must end in a line break: WritePixelList appends the first "P" line straight after it.
static const char kListConvention[] =
    "# P x y H: x, y from 0; y = 0 is the top row as shown (the last FITS row), as in Siril's "
    "lists\n";

void WriteHotPixels(const std::string& list_path, const MasterSummary& thermal, OutputSet* set) {
  const std::string text = "# Calibrella " + std::string(CALIBRELLA_VERSION) +
                           ": hot pixels of the thermal master, " + HotRuleText(thermal) + "\n" +
                           kListConvention;
  std::vector<std::string> cards = {StringCard("IMAGETYP", "Hot Pixel Mask", "1 = hot pixel")};
  AddHistory(cards, "Calibrella " + std::string(CALIBRELLA_VERSION) +
                        ": 1 where the thermal master's " + HotRuleText(thermal) + ", else 0");
  WritePixelList(list_path, text, thermal.hot, thermal.width, thermal.height, cards, set);
}

void WriteNonScalingPixels(const std::string& list_path, const DarkCheck& check, OutputSet* set) {
  // Each exposure once, shortest first.
  std::set<double> times;
  // The set sorts and drops exact repeats: rows of 300, 60 and 300 s leave 60 and 300. Exposures
  // that differ in the last bit stay apart.
  for (const DarkCheckRow& row : check.rows) times.insert(row.exposure);
  std::string exposures;
  for (double t : times) exposures += (exposures.empty() ? "" : ", ") + ShortestText(t);
  const std::string rule =
      "|real dark - synthetic dark| > " + ShortestText(kNonScalingSigmas) +
      " sigma in a real dark " +
      (exposures.empty() ? std::string("(none could be compared)") : "of " + exposures + " s");
  const std::string text = "# Calibrella " + std::string(CALIBRELLA_VERSION) +
                           ": pixels that do not scale with the exposure, " + rule + "\n" +
                           kListConvention;
  std::vector<std::string> cards = {
      StringCard("IMAGETYP", "Non-scaling Pixel Mask", "1 = does not scale")};
  AddHistory(cards,
             "Calibrella " + std::string(CALIBRELLA_VERSION) + ": 1 where " + rule + ", else 0");
  WritePixelList(list_path, text, check.non_scaling, check.width, check.height, cards, set);
}

// Takes its pixels from the same field as WriteNonScalingPixels, so the caller must pass the check
// made against the camera model's darks; a check of the other kind would be described by the wrong
// rule.
void WriteNotFollowingPixels(const std::string& list_path, const DarkCheck& check, OutputSet* set) {
  const std::string rule = "|real dark - model's dark| > " +
                           ShortestText(model::kNotFollowingSigmas) +
                           " sigma in a real dark left out of the camera model's fit";
  const std::string text = "# Calibrella " + std::string(CALIBRELLA_VERSION) +
                           ": pixels that do not follow the camera model, " + rule + "\n" +
                           kListConvention;
  std::vector<std::string> cards = {
      StringCard("IMAGETYP", "Pixels Not Following Model", "1 = does not follow")};
  AddHistory(cards,
             "Calibrella " + std::string(CALIBRELLA_VERSION) + ": 1 where " + rule + ", else 0");
  WritePixelList(list_path, text, check.non_scaling, check.width, check.height, cards, set);
}

void WriteTextFile(const std::string& path, const std::string& text, OutputSet* set) {
  // "-" means standard output only when the set was given somewhere to send it; otherwise it is
  // opened as an ordinary file name. The held text goes out at CommitAll(), after the files are in
  // place.
  if (set != nullptr && set->HasStandardOutput() && IsStandardOutput(path)) {
    set->HoldForStandardOutput(text);
    return;
  }
  OutputFile file(path, set);
  file->Write(text.data(), text.size());
  file.Done();
}

}  // namespace calibrella::report
