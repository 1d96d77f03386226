// The windows' additions around the controls: which names a folder gives, the tooltips'
// places, and the status line's paths shortened in the middle.
#include "ui/WindowHints.h"

#include <gtest/gtest.h>

namespace calibrella::test {
namespace {

// Only the ending counts, so "e.fit.gz" and "g.fitx" fail; "dfts" passes although no point comes
// before its last three letters.
TEST(WindowHints, FrameNamesAreTheDialogsPatternsInAnyCase) {
  struct Case {
    const char* name;
    bool frame;
  } cases[] = {
      {"a.fit", true}, {"A.FIT", true},      {"b.fits", true}, {"c.Fts", true},
      {"dfts", true},  {"e.fit.gz", false},  {"f.fz", false},  {"g.fitx", false},
      {".fit", true},  {"notas.txt", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFrameName(c.name), c.frame);
  }
}

TEST(WindowHints, TheMenusHintIsOnLabelsAndSeparatorsOnly) {
  for (const layout::Control& c : layout::kMainForm.controls) {
    SCOPED_TRACE(std::string(c.name));
    // The check works both ways: a hint on any other control fails as well. A name shorter than
    // five characters is compared whole and matches neither word.
    const bool hinted = c.name.substr(0, 5) == "Label" || c.name.substr(0, 5) == "Bevel";
    EXPECT_EQ(ShowsMenuHint(c), hinted);
  }
}

TEST(WindowHints, LongPathsLoseTheirMiddleNotTheirName) {
  // A character is one unit wide here; "…" counts as one.
  const auto fits_in = [](size_t room) {
    // The room is captured by value because the predicate is called after fits_in has returned.
    return [room](const std::string& s) {
      size_t n = 0;
      // UTF-8 continuation bytes have 10 as their top two bits and are not counted, so the two
      // bytes of "ñ" add one.
      for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      return n <= room;
    };
  };
  // The marker takes room too: "VERIFICANDO: /hom" is 17 wide, "…" 1 and "/bias_01.fit" 12, which
  // fill the 30 exactly. With room for 6 even "…/dark.fit", 10 wide, is too long, so the text
  // loses its end instead.
  struct Case {
    const char* name;
    std::string text;
    size_t room;
    std::string shown;
  } cases[] = {
      {"fits", "GRABANDO: dk_005.fit", 20, "GRABANDO: dk_005.fit"},
      {"the folders' middle goes", "VERIFICANDO: /home/ana/noche/bias_01.fit", 30,
       "VERIFICANDO: /hom\xE2\x80\xA6/bias_01.fit"},
      {"no room but for the name", "LEYENDO: /a/b/c/dark.fit", 10, "\xE2\x80\xA6/dark.fit"},
      {"no room even for the name", "LEYENDO: /a/b/c/dark.fit", 6, "LEYEN\xE2\x80\xA6"},
      {"no path: the end goes", "Son necesarios 10 Bias o m\xC3\xA1s", 12,
       "Son necesar\xE2\x80\xA6"},
      {"whole characters only", "/\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1/x.fit", 10,
       "/\xC3\xB1\xC3\xB1\xE2\x80\xA6/x.fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ElidePathInMiddle(c.text, fits_in(c.room)), c.shown);
  }
}

}  // namespace
}  // namespace calibrella::test
