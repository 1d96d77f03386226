/*
 * Rewrites a frame's header in place so that it describes the dark about to be saved. Our HISTORY
 * cards from an earlier call go first, then the keyword values and comments are brought up to
 * date, and the new HISTORY lines are appended last. The pixels are not touched.
 */
#include "analysis/Provenance.h"

#include <algorithm>

#include "UTPlaca.h"
#include "analysis/Texts.h"
#include "calib/HeaderFacts.h"
#include "platform/NumText.h"

namespace calibrella::report {
namespace {

const char kSecondsComment[] = "exposure time in seconds";

bool HasKeyword(const TPlaca& frame, std::string_view key) {
  return std::any_of(frame.Header.begin(), frame.Header.end(),
                     [&](const Card& card) { return KeywordOf(card) == key; });
}

// The text of a HISTORY card starts at offset 8, right after the keyword field; HISTORY cards from
// other programs lack the mark there and stay.
bool IsOurHistory(const Card& card) {
  return KeywordOf(card) == "HISTORY" &&
         card.compare(8, std::char_traits<char>::length(kHistoryMark), kHistoryMark) == 0;
}

}  // namespace

void ApplyProvenance(TPlaca& frame, const ProvenanceInfo& info, int32_t t, double scale) {
  std::erase_if(frame.Header, IsOurHistory);

  frame.SetKey("NCOMBINE", std::to_string(info.dark_frames), "dark frames stacked");
  // The units in the comments: DeepSkyStacker takes an EXPTIME above 3600 for milliseconds
  // unless its comment says "in seconds".
  for (const char* key : {kExposureKeys.first, kExposureKeys.second})
    if (HasKeyword(frame, key)) frame.SetKey(key, frame.GetKey(key), kSecondsComment);
  if (HasKeyword(frame, "DARKTIME"))
    frame.SetKey("DARKTIME", FormatTwoDecimals(t), "dark time in seconds");
  // Widened before multiplying: 3600 s is 3600000000 microseconds, beyond the int32_t limit of
  // 2147483647.
  if (HasKeyword(frame, "EXPOINUS"))
    frame.SetKey("EXPOINUS", std::to_string(int64_t{t} * 1000000), "exposure time in microseconds");

  // With darks of 300 s, t = 600 gives scale 2 and is noted as extrapolated; t = 300 gives exactly
  // 1 and is not.
  const std::string lines[] = {
      "synthetic dark made by Calibrella " + info.version,
      "pixel = master bias + master thermal x scale, rounded",
      "masters: per-pixel mean of N-4 values after dropping 2 low and 2 high",
      "bias frames " + std::to_string(info.bias_frames) + ", dark frames " +
          std::to_string(info.dark_frames),
      "darks' exposure " + ShortestText(info.dark_exposure) + " s",
      "exposure t " + std::to_string(t) + " s" + (scale > 1 ? ", longer: extrapolated" : ""),
      "scale t / darks' exposure " + ShortestText(scale),
  };
  // Every card carries the mark, a long line going on over several cards, broken between
  // words.
  const std::string mark = std::string(kHistoryMark) + " ";
  // The mark on continuation cards too lets IsOurHistory find them all on the next call.
  for (const std::string& line : lines) {
    for (const std::string& card : HistoryCards(line, mark)) frame.Header.push_back(card);
  }
}

}  // namespace calibrella::report
