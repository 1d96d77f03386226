/*
 * Stamps a synthetic dark's FITS header with how it was made. Cards marked by an earlier pass go
 * first, then the keywords are set and the new marked history is appended. Removal and writing
 * share kHistoryMark, so the old cards have to be erased before the new ones are added.
 */
#include "report/Provenance.h"

#include <algorithm>

#include "UTPlaca.h"
#include "platform/NumText.h"
#include "report/FitsOut.h"

namespace calibrella::report {
namespace {

const char kComment[] = "Actualizado por Calibrella";

bool HasKeyword(const TPlaca& frame, std::string_view key) {
  return std::any_of(frame.Header.begin(), frame.Header.end(),
                     [&](const Card& card) { return KeywordOf(card) == key; });
}

bool IsOurHistory(const Card& card) {
  // The mark is looked for at offset 8, just past the eight-character keyword field.
  return KeywordOf(card) == "HISTORY" &&
         card.compare(8, std::char_traits<char>::length(kHistoryMark), kHistoryMark) == 0;
}

}  // namespace

void ApplyProvenance(TPlaca& frame, const ProvenanceInfo& info, int32_t t, double scale) {
  std::erase_if(frame.Header, IsOurHistory);

  frame.SetKey("NCOMBINE", std::to_string(info.dark_frames), "dark frames stacked");
  if (HasKeyword(frame, "DARKTIME")) frame.SetKey("DARKTIME", FormatTwoDecimals(t), kComment);
  // Widened to 64 bits before the product: in 32 bits it would overflow from t = 2148 on.
  if (HasKeyword(frame, "EXPOINUS"))
    frame.SetKey("EXPOINUS", std::to_string(int64_t{t} * 1000000), kComment);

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
  // Every card carries the mark, a long line going on over several cards.
  const std::string mark = std::string(kHistoryMark) + " ";
  // A card's 80 columns less 8 of keyword leave 72 for the mark and its slice of text.
  const size_t room = 72 - mark.size();
  for (const std::string& line : lines) {
    for (size_t at = 0; at < line.size(); at += room) {
      for (std::string& card : HistoryCards(mark + line.substr(at, room)))
        frame.Header.push_back(std::move(card));
    }
  }
}

}  // namespace calibrella::report
