// Number texts, always with "." as the decimal point, whatever the process locale.
//
// Nothing here calls a locale-dependent conversion (strtod, printf("%f"), std::stod):
// the window toolkit sets the C locale from the user's environment, and a Spanish desktop
// would otherwise read "30.5" as thirty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calibrella {

// Integer text: optional leading blanks, then either an optional sign and decimal digits,
// or (without a sign) a hexadecimal number after "$", "x", "X", "0x" or "0X". Nothing may
// follow the digits. The value must fit in 32 bits (hexadecimal up to FFFFFFFF, read as
// the two's-complement pattern).
bool TryIntegerText(std::string_view text, int32_t& value);
// As TryIntegerText; raises EConvertError ("'...' is not a valid integer value").
int32_t StrToInt(std::string_view text);

// Numeric value test of header values: blanks, optional sign, digits with an optional
// "." and digits (at least one digit or the point), optional exponent, blanks.
bool IsNumeric(std::string_view text);
// Reads a numeric text as a double (correctly rounded). False when the text is not
// numeric or its value is out of the double range.
bool TryStrToFloat(std::string_view text, double& value);
// As TryStrToFloat; raises EConvertError ("'...' is not a valid floating point value").
double StrToFloat(std::string_view text);

// Rounds to the nearest integer, halves to the even neighbour. Raises EInvalidOp when
// the value is not finite or outside the 64-bit integer range.
int64_t RoundHalfEven(double value);

// "0.00": the integer with exactly two decimals (5 -> "5.00", -5 -> "-5.00").
std::string FormatTwoDecimals(int32_t value);
// "_000": an underscore and at least three digits; a minus sign comes first
// (5 -> "_005", 1200 -> "_1200", -5 -> "-_005").
std::string FormatTimeSuffix(int32_t value);

}  // namespace calibrella
