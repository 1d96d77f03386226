// The facts the program reads from a frame's header, each by one rule, for the verification,
// the report, the provenance cards, the masters and the real darks' check alike.
//
// A value is judged by its first kValueTextLength characters. The exposure is EXPTIME's, or
// EXPOSURE's when EXPTIME's is empty; the temperature is TEMPERAT's, or CCD-TEMP's. The
// masters carry kCarriedKeywords from their frames: what matching tools group calibration
// frames by (instrument, binning, pixel size, gain, offset) and the start of the first frame.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace calibrella {

class TPlaca;

inline constexpr size_t kValueTextLength = 50;

// A fact written under one of two keywords: the first, else the second.
struct KeywordPair {
  const char* first;
  const char* second;
};
inline constexpr KeywordPair kExposureKeys{"EXPTIME", "EXPOSURE"};
inline constexpr KeywordPair kTemperatureKeys{"TEMPERAT", "CCD-TEMP"};

// A value as the checks see it: its first kValueTextLength characters.
std::string ValueText(const TPlaca& frame, std::string_view key);
// The first keyword's value text, or the second's when the first's is empty. keyword, when
// given, names the one taken.
std::string PairText(const TPlaca& frame, const KeywordPair& keys, std::string* keyword = nullptr);
inline std::string ExposureText(const TPlaca& frame) { return PairText(frame, kExposureKeys); }
inline std::string TemperatureText(const TPlaca& frame) {
  return PairText(frame, kTemperatureKeys);
}

// A header number by the pair's rule. The keyword is named whether or not the text reads;
// none when both are empty.
void ReadHeaderPair(const TPlaca& frame, const KeywordPair& keys, std::optional<double>& value,
                    std::string& keyword);

inline constexpr const char* kCarriedKeywords[] = {
    "INSTRUME", "XBINNING", "YBINNING", "XPIXSZ", "YPIXSZ", "GAIN", "EGAIN", "OFFSET", "DATE-OBS"};
inline constexpr size_t kCarriedCount = std::size(kCarriedKeywords);
// The place of a keyword in kCarriedKeywords (kCarriedCount when it is not there).
constexpr size_t CarriedIndex(std::string_view key) {
  for (size_t k = 0; k < kCarriedCount; ++k)
    if (key == kCarriedKeywords[k]) return k;
  return kCarriedCount;
}

// The sensor's electrons per ADU: EGAIN, else GAIN (which capture programs also use for the
// camera's gain setting, a whole number), in that order.
inline constexpr const char* kGainKeywords[] = {"EGAIN", "GAIN"};

}  // namespace calibrella
