/*
 * Pins the exact behaviour of the conversions between text and numbers, and the words of the
 * platform's failures. Most tests walk a table of inputs, with accepted and refused forms kept in
 * separate tables. The trying functions are checked by their result, the throwing ones by the
 * exception's exact text. The locale test alone changes process-wide state and has to put it back
 * for the tests that follow.
 */
#include "platform/NumText.h"

#include <gtest/gtest.h>

#include <clocale>

#include "platform/Errors.h"

namespace calibrella {
namespace {

// Decimal text must fit the signed range, but hex text gives the 32 bits themselves, so
// "$FFFFFFFF" is -1. The lowest value is written as -2147483647 - 1 because 2147483648 does not
// fit an int before the minus applies.
TEST(IntegerText, AcceptsDecimalAndHexForms) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"  5", 5},
      {"$A", 10},
      {"xff", 255},
      {"X10", 16},
      {"0x1F", 31},
      {"0X1f", 31},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$FFFFFFFF", -1},
      {"  $10", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0;
    ASSERT_TRUE(TryIntegerText(c.text, v));
    EXPECT_EQ(v, c.value);
  }
}

// Leading blanks are accepted, but a trailing blank or a tab is not, nor is a sign before a hex
// form. "$100000000" needs a 33rd bit.
TEST(IntegerText, RejectsEverythingElse) {
  const char* cases[] = {"",    " ",          "7.5",         "abc",        "10 ", "5\t",
                         "+",   "-",          "$",           "0x",         "-$A", "+0x10",
                         "1e3", "2147483648", "-2147483649", "$100000000", "\t5", "5a"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    int32_t v = 0;
    EXPECT_FALSE(TryIntegerText(text, v));
  }
  try {
    StrToInt("abc");
    FAIL() << "no failure raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

// Unlike the integers, these allow trailing blanks. A lone "." counts as 0, and 1e-400, too small
// for a double, becomes 0. Since -0.0 == 0.0, the "-0" case does not check the sign.
TEST(NumericValue, TestAndConversion) {
  struct Case {
    const char* text;
    double value;
  } good[] = {{"1", 1},     {"1.0", 1},    {"1E0", 1},    {"  -2.5  ", -2.5}, {"+3", 3},
              {".5", 0.5},  {"5.", 5},     {".", 0},      {"1e-2", 0.01},     {"32768.0000", 32768},
              {"-0", -0.0}, {"1e-400", 0}, {"30.5", 30.5}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(IsNumeric(c.text));
    EXPECT_EQ(StrToFloat(c.text), c.value);
  }
  // The C library's strtod would take "inf", "nan", "0x10" and a leading tab, so these cases hold
  // the stricter rule. Overflow is refused, though underflow is accepted.
  const char* bad[] = {"",    " ",  "1,5", "abc", "\t1", "1\t",  "inf",
                       "nan", "1e", "e5",  "+",   "1 2", "0x10", "1e999"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    double v = 0;
    EXPECT_FALSE(TryStrToFloat(text, v));
  }
  EXPECT_FALSE(IsNumeric("1,5"));
  try {
    StrToFloat("T");
    FAIL() << "no failure raised";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'T' is not a valid floating point value");
  }
}

TEST(NumericValue, IgnoresTheProcessLocale) {
  // A Spanish desktop uses a comma; the program's numbers always use ".".
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the text behind the returned pointer.
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "es_ES.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma locale installed";
  }
  // These are EXPECT checks, so a failure still reaches the restoring call at the end.
  EXPECT_EQ(StrToFloat("30.5"), 30.5);
  EXPECT_FALSE(IsNumeric("30,5"));
  EXPECT_EQ(FormatTwoDecimals(5), "5.00");
  std::setlocale(LC_ALL, saved.c_str());
}

// The suffix pads to three digits without cutting longer numbers, and a minus goes before the
// underscore. The lowest int32_t has a magnitude one above the highest, so it cannot be negated in
// its own type.
TEST(NumberFormats, TwoDecimalsAndTimeSuffix) {
  EXPECT_EQ(FormatTwoDecimals(5), "5.00");
  EXPECT_EQ(FormatTwoDecimals(1200), "1200.00");
  EXPECT_EQ(FormatTwoDecimals(-5), "-5.00");
  EXPECT_EQ(FormatTwoDecimals(0), "0.00");
  EXPECT_EQ(FormatTimeSuffix(5), "_005");
  EXPECT_EQ(FormatTimeSuffix(45), "_045");
  EXPECT_EQ(FormatTimeSuffix(120), "_120");
  EXPECT_EQ(FormatTimeSuffix(1200), "_1200");
  EXPECT_EQ(FormatTimeSuffix(0), "_000");
  EXPECT_EQ(FormatTimeSuffix(-5), "-_005");
  EXPECT_EQ(FormatTimeSuffix(-2147483647 - 1), "-_2147483648");
}

// Both 1000.5 and 1001.5 are exact doubles, so these are true ties: one goes down to 1000, the
// other up to 1002. 1e30 fits no 64-bit integer and must throw.
TEST(Rounding, HalvesGoToEven) {
  EXPECT_EQ(RoundHalfEven(1000.5), 1000);
  EXPECT_EQ(RoundHalfEven(1001.5), 1002);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
  EXPECT_EQ(RoundHalfEven(-1.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
  EXPECT_THROW(RoundHalfEven(1e30), EInvalidOp);
}

// A final digit gets the point too, as in "I/O error 5."; a closing bracket, a hyphen or an
// existing point does not, and empty text stays empty.
TEST(MessageText, AddsAFinalPointAfterLettersOnly) {
  EXPECT_EQ(MessageText("Disk full"), "Disk full.");
  EXPECT_EQ(MessageText("I/O error 5"), "I/O error 5.");
  EXPECT_EQ(MessageText("ends with ."), "ends with .");
  EXPECT_EQ(MessageText("ends with -"), "ends with -");
  EXPECT_EQ(MessageText(""), "");
  EXPECT_EQ(MessageText("List index out of bounds (0)"), "List index out of bounds (0)");
}

// A code without a text of its own, such as 32, falls back to its number. EListError takes the
// index and puts it in the message.
TEST(PlatformErrors, InOutTexts) {
  EXPECT_STREQ(EInOutError(2).what(), "File not found");
  EXPECT_STREQ(EInOutError(3).what(), "Invalid filename");
  EXPECT_STREQ(EInOutError(4).what(), "Too many open files");
  EXPECT_STREQ(EInOutError(5).what(), "File access denied");
  EXPECT_STREQ(EInOutError(100).what(), "Read beyond end of file");
  EXPECT_STREQ(EInOutError(101).what(), "Disk full");
  EXPECT_STREQ(EInOutError(106).what(), "Invalid numeric input");
  EXPECT_STREQ(EInOutError(32).what(), "I/O error 32");
  EXPECT_STREQ(EListError(0).what(), "List index out of bounds (0)");
}

}  // namespace
}  // namespace calibrella
