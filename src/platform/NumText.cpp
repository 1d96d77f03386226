#include "platform/NumText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Errors.h"

namespace calibrella {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TryIntegerText(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view rest = text.substr(i);
  if (rest.empty()) return false;

  size_t hex_start = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    hex_start = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hex_start = 2;
  }
  if (hex_start > 0) {
    std::string_view digits = rest.substr(hex_start);
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }

  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  int64_t v = 0;
  for (char c : rest) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!TryIntegerText(text, v)) throw EConvertError::NotInteger(std::string(text));
  return v;
}

namespace {

// Finds the number inside a numeric text; false when the text is not numeric.
bool NumericCore(std::string_view text, std::string_view& core) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  size_t i = b;
  if (i < e && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  while (i < e && IsDigit(text[i])) ++i, ++digits;
  if (i < e && text[i] == '.') {
    point = true;
    ++i;
    while (i < e && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0 && !point) return false;
  if (i < e && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < e && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < e && IsDigit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != e) return false;
  core = text.substr(b, e - b);
  return true;
}

// Whether a decimal number text ("d.ddde-x", as rebuilt below: digits, an optional point,
// an optional exponent) is below 1 in magnitude, from the place of its first non-zero
// digit and its exponent. Only asked of texts that are out of the double range.
bool BelowOne(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int64_t place = 0;  // decimal exponent of the first non-zero digit, before the exponent
  bool seen_point = false, seen_digit = false;
  int64_t leading_fraction_zeros = 0, integer_digits = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      seen_point = true;
    } else if (!seen_digit && text[i] == '0') {
      if (seen_point) ++leading_fraction_zeros;
    } else {
      if (!seen_digit) place = seen_point ? -leading_fraction_zeros - 1 : 0;
      seen_digit = true;
      if (!seen_point) ++integer_digits;
    }
  }
  if (!seen_digit) return true;
  if (place == 0) place = integer_digits - 1;
  int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t(1) << 40);
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

}  // namespace

bool IsNumeric(std::string_view text) {
  std::string_view core;
  return NumericCore(text, core);
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::string_view core;
  if (!NumericCore(text, core)) return false;
  // from_chars takes neither a "+" sign nor a bare point; rebuild those forms.
  std::string buf;
  buf.reserve(core.size() + 2);
  size_t i = 0;
  bool negative = false;
  if (core[0] == '+' || core[0] == '-') {
    negative = core[0] == '-';
    i = 1;
  }
  if (i < core.size() && core[i] == '.') buf += '0';
  for (; i < core.size(); ++i) {
    buf += core[i];
    if (core[i] == '.' && (i + 1 == core.size() || !IsDigit(core[i + 1]))) buf += '0';
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Out of the double range: an underflow reads as zero, an overflow is no number the
    // program can hold. The decimal exponent of the leading digit tells which one it was.
    if (!BelowOne(buf)) return false;
    v = 0;
  } else if (ec != std::errc() || ptr != buf.data() + buf.size()) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError::NotFloat(std::string(text));
  return v;
}

int64_t RoundHalfEven(double value) {
  if (!std::isfinite(value)) throw EInvalidOp();
  const double r = std::nearbyint(value);  // the default rounding: nearest, halves to even
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) throw EInvalidOp();
  return static_cast<int64_t>(r);
}

std::string FormatTwoDecimals(int32_t value) { return std::to_string(value) + ".00"; }

std::string FormatTimeSuffix(int32_t value) {
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return (value < 0 ? "-_" : "_") + digits;
}

}  // namespace calibrella
