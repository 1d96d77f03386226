// The main window's menu with no toolkit: its description and the options file of its
// check items. What its commands do behind a recording view is in MainForm_test.cpp.
#include "ui/FormMenu.h"

#include <gtest/gtest.h>

#include <set>

#include "ui/WindowOptions.h"

namespace calibrella::test {
namespace {

// For names known to be in the menu: EXPECT_NE records a failure but does not stop, and the
// reference is taken all the same. A lookup meant to fail calls menu::Find directly, as
// MenuNothing does below.
const menu::Item& Item(const char* name) {
  const menu::Item* item = menu::Find(name);
  EXPECT_NE(item, nullptr) << name;
  return *item;
}

TEST(FormMenu, DescribesEachItemOnce) {
  std::set<std::string_view> names, keys;
  for (const menu::Item& item : menu::MainMenu()) {
    SCOPED_TRACE(std::string(item.name));
    // insert reports false for a name already in the set, so a repeat fails here; separators need
    // distinct names too.
    EXPECT_TRUE(names.insert(item.name).second);
    switch (item.kind) {
      case menu::Kind::kCommand:
        EXPECT_FALSE(item.text.empty());
        EXPECT_NE(item.command, nullptr);
        EXPECT_EQ(item.option, nullptr);
        break;
      case menu::Kind::kCheck:
        EXPECT_FALSE(item.text.empty());
        EXPECT_NE(item.option, nullptr);
        // Keys are gathered from check items only, and two of them may not share one.
        EXPECT_TRUE(keys.insert(item.key).second);
        break;
      case menu::Kind::kSeparator:
        EXPECT_TRUE(item.text.empty());
        break;
    }
  }
  EXPECT_EQ(Item("MenuDarkFolder").text, "Abrir la carpeta de los darks");
  EXPECT_EQ(Item("MenuQualityReport").text, "Informe de calidad\xE2\x80\xA6");
  // The escapes are UTF-8 bytes. A hex escape runs on through every hex digit after it; \xAD ends
  // where it should because the x of "xeles" is not one.
  EXPECT_EQ(Item("MenuSaveMasters").text, "Guardar masters y p\xC3\xADxeles calientes\xE2\x80\xA6");
  EXPECT_EQ(Item("MenuProvenance").kind, menu::Kind::kCheck);
  EXPECT_EQ(Item("MenuRejectOutliers").kind, menu::Kind::kCheck);
  EXPECT_EQ(menu::Find("MenuNothing"), nullptr);
}

// Only a value of exactly 1 turns an option on: "si" and " 1" with a leading blank both leave it
// off. The section line may be absent, and so may the last line break.
TEST(WindowOptionsFile, OffUnlessTheFileSaysOnAndOtherLinesKept) {
  struct Case {
    const char* name;
    std::string bytes;
    bool provenance, reject;
  } cases[] = {
      {"no file", "", false, false},
      {"both on, CR LF", "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=1\r\n", true, true},
      {"LF and no section", "rechazar_atipicos=1\nprocedencia=0", false, true},
      {"values other than 0 and 1 are left", "procedencia=si\r\nrechazar_atipicos= 1\r\n", false,
       false},
      {"unknown lines", "otra=1\r\n\r\n; nota\r\nprocedencia=1\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowOptions options = ParseOptions(c.bytes);
    EXPECT_EQ(options.provenance, c.provenance);
    EXPECT_EQ(options.reject_outliers, c.reject);
    // Written back: the same options, the other lines as they were.
    const std::string again = OptionsBytes(options, c.bytes);
    EXPECT_EQ(ParseOptions(again).provenance, c.provenance);
    EXPECT_EQ(ParseOptions(again).reject_outliers, c.reject);
  }
  EXPECT_EQ(OptionsBytes(WindowOptions{}, ""),
            "[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=0\r\n");
  WindowOptions on;
  on.provenance = true;
  // procedencia changes on its own line, while the missing rechazar_atipicos is added at the end
  // of the section.
  EXPECT_EQ(OptionsBytes(on, "[Calibrella]\r\notra=1\r\nprocedencia=0\r\n"),
            "[Calibrella]\r\notra=1\r\nprocedencia=1\r\nrechazar_atipicos=0\r\n");
}

// An option already present is rewritten in place; a missing one goes after the last non-blank
// line of our section, so the first case puts it after y=2 and before the blank line. With no
// section but an option outside any other, it follows that option, ahead of "; fin". Otherwise a
// new section is added at the end, after a line break if the last line lacks one. Added lines end
// in CR LF even in a file that uses LF.
TEST(WindowOptionsFile, RewrittenWithItsOtherLinesAndSectionsWhereTheyWere) {
  // Provenance stays off, so cases that start with procedencia=1 in our part also show a 1 turned
  // back to 0.
  WindowOptions on;
  on.reject_outliers = true;
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"other sections before and after ours",
       "[Otro]\r\nx=1\r\n\r\n[Calibrella]\r\nprocedencia=0\r\ny=2\r\n\r\n[Fin]\r\nz=3\r\n",
       "[Otro]\r\nx=1\r\n\r\n[Calibrella]\r\nprocedencia=0\r\ny=2\r\nrechazar_atipicos=1\r\n\r\n"
       "[Fin]\r\nz=3\r\n"},
      {"our names in another section are not ours", "[Otro]\nprocedencia=1\n",
       "[Otro]\nprocedencia=1\n[Calibrella]\r\nprocedencia=0\r\n"
       "rechazar_atipicos=1\r\n"},
      {"line breaks and comments as they were, no break at the end",
       "; notas\n[Calibrella]\rrechazar_atipicos=0\nprocedencia=1",
       "; notas\n[Calibrella]\rrechazar_atipicos=1\nprocedencia=0"},
      {"no section: the options where they stand", "otra=1\r\nprocedencia=1\r\n; fin\r\n",
       "otra=1\r\nprocedencia=0\r\nrechazar_atipicos=1\r\n; fin\r\n"},
      {"a last line without a break, then our section", "[Otro]\r\nx=1",
       "[Otro]\r\nx=1\r\n[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OptionsBytes(on, c.before), c.after);
    EXPECT_EQ(OptionsBytes(on, c.after), c.after);  // a second write changes nothing
    EXPECT_TRUE(ParseOptions(c.after).reject_outliers);
    // In the second case [Otro] still holds procedencia=1 after the write, so this also shows that
    // reading skips other sections.
    EXPECT_FALSE(ParseOptions(c.after).provenance);
  }
}

}  // namespace
}  // namespace calibrella::test
