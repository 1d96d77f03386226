/*
 * Pins down which characters end a line when the times text is split, and how CR, LF and CR LF are
 * rewritten as one form.
 */
#include "calib/TimesText.h"

#include <gtest/gtest.h>

namespace calibrella {
namespace {

// A break at the end closes the last line and opens no new one. Blanks within a line are kept.
TEST(TimesText, LinesAndBreaks) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"5\r\n7\r\n", {"5", "7"}},
      {"10\n20", {"10", "20"}},
      {"10\r20\r", {"10", "20"}},
      {"300\r\n\r\n", {"300", ""}},
      {"30\r\n\r\n45\r\n", {"30", "", "45"}},
      {" 5 \r\n", {" 5 "}},
      {"\n", {""}},
      {"1\n\r2", {"1", "", "2"}},  // LF then a lone CR: two breaks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitTimesText(c.text), c.lines);
  }
}

TEST(TimesText, NormalizesEveryBreakToCrLf) {
  EXPECT_EQ(NormalizeLineBreaks("10\n20"), "10\r\n20");
  EXPECT_EQ(NormalizeLineBreaks("a\rb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(NormalizeLineBreaks(""), "");
}

}  // namespace
}  // namespace calibrella
