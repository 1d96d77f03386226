/*
 * Reads header facts in layers: ReadHeaderPair parses what PairText picks, and PairText picks
 * among texts already cut by ValueText.
 */
#include "calib/HeaderFacts.h"

#include "UTPlaca.h"
#include "platform/NumText.h"

namespace calibrella {

std::string ValueText(const TPlaca& frame, std::string_view key) {
  return frame.GetKey(key).substr(0, kValueTextLength);
}

std::string PairText(const TPlaca& frame, const KeywordPair& keys, std::string* keyword) {
  std::string text = ValueText(frame, keys.first);
  // Only emptiness moves on to the second keyword: EXPTIME "abc" still hides EXPOSURE "30".
  const bool second = text.empty();
  if (second) text = ValueText(frame, keys.second);
  if (keyword != nullptr) *keyword = second ? keys.second : keys.first;
  return text;
}

void ReadHeaderPair(const TPlaca& frame, const KeywordPair& keys, std::optional<double>& value,
                    std::string& keyword) {
  const std::string text = PairText(frame, keys, &keyword);
  double v = 0;
  if (!text.empty() && TryStrToFloat(text, v)) {
    value = v;
  } else {
    value.reset();
    // PairText names the second keyword even when both are empty.
    if (text.empty()) keyword.clear();
  }
}

}  // namespace calibrella
