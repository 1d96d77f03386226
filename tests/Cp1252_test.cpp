/*
 * Checks the Windows-1252 and UTF-8 conversions against fixed byte tables in both directions, then
 * over all 256 byte values, and last on text with no Windows-1252 form, one way only because a
 * question mark loses the original.
 */
#include "platform/Cp1252.h"

#include <gtest/gtest.h>

namespace calibrella {
namespace {

TEST(Cp1252, CharactersBothWays) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"ASCII and line breaks", "5\r\n7\n", "5\r\n7\n"},
      {"Latin-1 range", "\xE9\xF1\xC1\xA0\xFF", "\xC3\xA9\xC3\xB1\xC3\x81\xC2\xA0\xC3\xBF"},
      {"euro and quotes", "\x80\x93\x94", "\xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x9D"},
      {"undefined bytes stand for themselves", "\x81\x8D\x8F\x90\x9D",
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes);
  }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  std::string all;
  // The counter is an int because an 8-bit one could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, WhatItCannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"Cyrillic", "5\xD0\xB6", "5?"},
      {"outside the BMP, one mark", "\xF0\x9F\x98\x80", "?"},
      {"a C1 control Windows-1252 replaces", "\xC2\x80", "?"},
      {"malformed: each byte", "a\xC3", "a?"},
      {"overlong form", "\xC0\xAF", "??"},
      {"stray continuation", "\x80x", "?x"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes);
  }
}

}  // namespace
}  // namespace calibrella
