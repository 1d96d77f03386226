// The check behind the number-format fuzz target, shared with the report tests that replay
// its seeds: the bytes give a double (any bit pattern) and a number of decimals, and every
// text the report writers make of it must be the number.
//
// FixedText and ShortestText give "NaN", "Inf" or "-Inf" for what is not finite. A finite
// value's ShortestText reads back as the same double; its FixedText reads back within half
// a unit of its last decimal, or, with an exponent for large values, as the same double.
// Only the characters of a number appear, and never more than a few dozen of them.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/Texts.h"

namespace calibrella::fuzz {

struct FormatBroken : std::logic_error {
  using std::logic_error::logic_error;
};

inline double ReadBack(const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw FormatBroken("does not read back as a number: " + text);
  return v;
}

inline void CheckNumberFormat(std::string_view bytes) {
  uint64_t bits = 0;
  std::memcpy(&bits, bytes.data(), std::min<size_t>(bytes.size(), sizeof bits));
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  const int decimals = bytes.size() > 8 ? static_cast<unsigned char>(bytes[8]) % 12 : 2;
  const std::string fixed = report::FixedText(value, decimals);
  const std::string shortest = report::ShortestText(value);
  for (const std::string* text : {&fixed, &shortest}) {
    if (text->empty() || text->size() > 40)
      throw FormatBroken("length " + std::to_string(text->size()));
    for (char c : *text) {
      if (std::strchr("+-.0123456789eInfNa", c) == nullptr || c == '\0')
        throw FormatBroken("not a number's character in " + *text);
    }
  }
  if (!std::isfinite(value)) {
    const char* expected = std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
    if (fixed != expected || shortest != expected) throw FormatBroken("non-finite: " + fixed);
    return;
  }
  if (ReadBack(shortest) != value) throw FormatBroken("shortest changes the value: " + shortest);
  const double fixed_value = ReadBack(fixed);
  if (fixed.find('e') != std::string::npos) {
    if (fixed_value != value) throw FormatBroken("exponent form changes the value: " + fixed);
  } else if (std::fabs(fixed_value - value) >
             0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + std::fabs(value) * 1e-15) {
    throw FormatBroken("fixed form off by more than half a unit: " + fixed);
  }
}

}  // namespace calibrella::fuzz
