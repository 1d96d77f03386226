// The windows' description (ui/FormLayout.h), which both windows are built from and both
// windows' layout tests check against. Its figures are written out here on their own, so
// that a slip in the description shows even though the windows follow it faithfully.
#include "ui/FormLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calibrella::test {
namespace {

using layout::Kind;

// One row of a window's table: the fields of layout::Control that ExpectControls compares. A
// control's checked state, font and click handler have no field here; the tests further down check
// those by name, so a new field in the description needs either a column here or a test of its
// own.
struct Expected {
  const char* name;
  Kind kind;
  const char* text;
  layout::Rect place;  // a label's width is 0: it sizes itself to its text
  // -1 marks what the keyboard skips: labels, bevels and the file dialog. The other rows number
  // from 0 with no gap, 0 to 12 in kMain and 0 to 1 in kReport.
  int tab;
  // True in kMain for exactly the rows that have a tab number, and false for both rows of kReport.
  bool locked;
  bool expert;
};

// Row order is part of the check, since ExpectControls pairs rows by index. Each place is left,
// top, width, height, so ListBox1 ends at 100 + 389 = 489, the right edge the scaling test relies
// on. OpenDialog1 has an empty place because it is not on the form, yet it still takes a row here.
const Expected kMain[] = {
    {"ListBox1", Kind::kListBox, "", {100, 12, 389, 100}, 0, true, false},
    {"Button1", Kind::kButton, "Bias...", {16, 12, 75, 25}, 1, true, false},
    {"OpenDialog1", Kind::kOpenDialog, "Imágenes fit (*.fit;*.fits;*fts)", {}, -1, false, false},
    {"Button2", Kind::kButton, "Proceso", {16, 387, 75, 25}, 2, true, false},
    {"Label1", Kind::kLabel, "", {100, 393, 0, 13}, -1, false, false},
    {"ListBox2", Kind::kListBox, "", {100, 119, 389, 100}, 3, true, false},
    {"Button3", Kind::kButton, "Dark...", {16, 119, 75, 25}, 4, true, false},
    {"Memo1", Kind::kMemo, "", {100, 227, 49, 100}, 5, true, false},
    {"Label2", Kind::kLabel, "Tiempos:", {48, 232, 0, 13}, -1, false, false},
    {"Button4", Kind::kButton, "Borrar", {160, 300, 75, 25}, 6, true, false},
    {"Label3", Kind::kLabel, "Nombre: ", {48, 355, 0, 13}, -1, false, false},
    {"Edit1", Kind::kEdit, "", {100, 351, 121, 21}, 7, true, false},
    {"Label4", Kind::kLabel, "_NNN.fit", {230, 355, 0, 13}, -1, false, false},
    {"Bevel1", Kind::kBevel, "", {16, 338, 474, 2}, -1, false, false},
    {"Label5",
     Kind::kLabel,
     "Calibrella · darks sintéticos para cámaras CCD",
     {16, 445, 0, 15},
     -1,
     false,
     false},
    {"Bevel2", Kind::kBevel, "", {16, 426, 474, 2}, -1, false, false},
    {"CheckBox1",
     Kind::kCheckBox,
     "Aplicar limitación de cantidad",
     {292, 232, 185, 17},
     8,
     true,
     true},
    {"Button5", Kind::kButton, "Verifica", {281, 260, 94, 25}, 9, true, true},
    {"Button6", Kind::kButton, "Master Bias", {281, 292, 94, 25}, 10, true, true},
    {"Button7", Kind::kButton, "Master Térmico", {384, 260, 94, 25}, 11, true, true},
    {"Button8", Kind::kButton, "Hace Darks", {384, 292, 94, 25}, 12, true, true},
};

// The memo and the button end on the same right edge, 12 + 449 = 386 + 75 = 461, inside a client
// width of 475.
const Expected kReport[] = {
    {"Memo1", Kind::kMemo, "", {12, 12, 449, 289}, 0, false, false},
    {"Button1", Kind::kButton, "Cerrar", {386, 314, 75, 25}, 1, false, false},
};

// The size is asserted first because the loop indexes form.controls by the table's length. A
// failed ASSERT leaves this helper only, and the calling test goes on with its next line.
void ExpectControls(const layout::Form& form, const std::vector<Expected>& expected) {
  ASSERT_EQ(form.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const layout::Control& c = form.controls[i];
    // The trace carries the expected name, so two controls in swapped order show up as name
    // mismatches under the row where each was due.
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.place, e.place);
    EXPECT_EQ(c.tab, e.tab);
    EXPECT_EQ(c.locked, e.locked);
    EXPECT_EQ(c.expert, e.expert);
  }
}

// Dereferences each pointer without a check, so the lists given to it must hold no nulls.
std::vector<std::string> Names(const std::vector<const layout::Control*>& controls) {
  std::vector<std::string> names;
  for (const layout::Control* c : controls) names.emplace_back(c->name);
  return names;
}

TEST(FormLayout, MainWindowTitleSizeAndControlsInDeclaredOrder) {
  EXPECT_EQ(layout::kMainForm.name, "Form1");
  EXPECT_EQ(layout::kMainForm.title, "Calibrella (14/12/2006)");
  EXPECT_EQ(layout::kMainForm.client_width, 508);
  EXPECT_EQ(layout::kMainForm.client_height, 463);
  ExpectControls(layout::kMainForm, {std::begin(kMain), std::end(kMain)});
  EXPECT_EQ(layout::kListItemHeight, 13);
  EXPECT_EQ(layout::kFitPatterns, "*.fit;*.fits;*fts");
}

TEST(FormLayout, ReportWindowTitleSizeAndControls) {
  EXPECT_EQ(layout::kReportForm.name, "FError");
  EXPECT_EQ(layout::kReportForm.title, "Calibrella - Informe de errores");
  EXPECT_EQ(layout::kReportForm.client_width, 475);
  EXPECT_EQ(layout::kReportForm.client_height, 349);
  ExpectControls(layout::kReportForm, {std::begin(kReport), std::end(kReport)});
}

TEST(FormLayout, OnlyTheLimitCheckBoxStartsChecked) {
  for (const layout::Control& c : layout::kMainForm.controls) {
    SCOPED_TRACE(std::string(c.name));
    // Comparing two booleans checks both directions at once: CheckBox1 must start checked, and a
    // second checked control fails as well.
    EXPECT_EQ(c.checked, c.name == "CheckBox1");
  }
}

TEST(FormLayout, OnlyTheCreditLineHasItsOwnFont) {
  for (const layout::Control& c : layout::kMainForm.controls) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.font == layout::Font::kCredit, c.name == "Label5");
  }
}

TEST(FormLayout, EachCommandButtonRunsItsHandler) {
  const struct {
    const char* name;
    void (MainForm::*click)();
  } kClicks[] = {
      {"Button1", &MainForm::Button1Click}, {"Button2", &MainForm::Button2Click},
      {"Button3", &MainForm::Button3Click}, {"Button4", &MainForm::Button4Click},
      {"Button5", &MainForm::Button5Click}, {"Button6", &MainForm::Button6Click},
      {"Button7", &MainForm::Button7Click}, {"Button8", &MainForm::Button8Click},
  };
  // The count and the lookups work together. Eight controls with a handler, and each of the eight
  // names found with its own, leave no room for a handler on a label, a list or another control.
  int with_handler = 0;
  for (const layout::Control& c : layout::kMainForm.controls) with_handler += c.click != nullptr;
  EXPECT_EQ(with_handler, static_cast<int>(std::size(kClicks)));
  for (const auto& k : kClicks) {
    SCOPED_TRACE(k.name);
    const layout::Control* c = layout::Find(layout::kMainForm, k.name);
    // Has to stop the test here, as the next line reads through the pointer.
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->click == k.click);
  }
  for (const layout::Control& c : layout::kReportForm.controls) EXPECT_TRUE(c.click == nullptr);
}

TEST(FormLayout, KeyboardOrderAndTheOrderADialogMakesTheControlsIn) {
  EXPECT_EQ(Names(layout::TabOrder(layout::kMainForm)),
            (std::vector<std::string>{"ListBox1", "Button1", "Button2", "ListBox2", "Button3",
                                      "Memo1", "Button4", "Edit1", "CheckBox1", "Button5",
                                      "Button6", "Button7", "Button8"}));
  // Creation order is the tab order first, then the controls without a tab number in declared
  // order. Label1 is fifth in kMain but comes fourteenth here, after the 13 tab stops. OpenDialog1
  // is in neither list, which leaves 20 names of the 21 rows.
  EXPECT_EQ(Names(layout::CreationOrder(layout::kMainForm)),
            (std::vector<std::string>{"ListBox1", "Button1", "Button2", "ListBox2",  "Button3",
                                      "Memo1",    "Button4", "Edit1",   "CheckBox1", "Button5",
                                      "Button6",  "Button7", "Button8", "Label1",    "Label2",
                                      "Label3",   "Label4",  "Bevel1",  "Label5",    "Bevel2"}));
  EXPECT_EQ(Names(layout::TabOrder(layout::kReportForm)),
            (std::vector<std::string>{"Memo1", "Button1"}));
}

// A place is the index in declared order with OpenDialog1 passed over: Button2 is row 3 of kMain
// counting from 0, but place 2. The dialog, the form's own name and an empty name all give -1.
TEST(FormLayout, PlacesOnTheFormCountOnlyItsControls) {
  const struct {
    const char* name;
    int place;
  } kCases[] = {{"ListBox1", 0},     {"Button1", 1},  {"Button2", 2},
                {"Label1", 3},       {"Button8", 19}, {"Bevel2", 14},
                {"OpenDialog1", -1}, {"Form1", -1},   {"", -1}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(layout::PlaceOnForm(layout::kMainForm, k.name), k.place);
  }
  EXPECT_EQ(layout::Find(layout::kMainForm, "Nothing"), nullptr);
}

TEST(FormLayout, EveryControlLiesInsideItsWindow) {
  for (const layout::Form* form : {&layout::kMainForm, &layout::kReportForm}) {
    for (const layout::Control& c : form->controls) {
      // The dialog has no place in the window to check.
      if (!layout::OnForm(c.kind)) continue;
      SCOPED_TRACE(std::string(c.name));
      EXPECT_GE(c.place.left, 0);
      EXPECT_GE(c.place.top, 0);
      // For a label this tests only its left edge, because its described width is 0; the room its
      // text takes is not measured.
      EXPECT_LE(c.place.Right(), form->client_width);
      EXPECT_LE(c.place.Bottom(), form->client_height);
    }
  }
}

// The Windows window lays itself out at its monitor's dots per inch from the description:
// each edge scaled with MulDiv's rounding (halves away from zero), so lengths that meet
// still meet, and nothing moves at 96.
TEST(FormLayout, ScaledLengthsRoundAsMulDivAndKeepEdgesTogether) {
  // Halves show the rounding: 11 at 144 dpi is 16.5 and gives 17, and -1 is -1.5 and gives -2, not
  // -1. 13 at 120 is 16.25 and goes down to 16.
  const struct {
    int pixels, dpi, scaled;
  } kLengths[] = {
      {100, 96, 100},  {49, 96, 49},     {1, 144, 2},   {11, 144, 17}, {13, 120, 16},
      {463, 144, 695}, {508, 192, 1016}, {-1, 144, -2}, {-3, 120, -4}, {0, 192, 0},
  };
  for (const auto& k : kLengths) {
    SCOPED_TRACE(std::to_string(k.pixels) + " at " + std::to_string(k.dpi));
    EXPECT_EQ(layout::Scaled(k.pixels, k.dpi), k.scaled);
  }
  for (const layout::Form* form : {&layout::kMainForm, &layout::kReportForm}) {
    for (const layout::Control& c : form->controls) {
      SCOPED_TRACE(std::string(c.name));
      EXPECT_EQ(layout::Scaled(c.place, layout::kDesignDpi), c.place);
    }
  }
  // At 144 dpi (150 %): the times box and the lists share their left edge, the lists their
  // right edge and the bevels theirs, whatever the odd widths would give scaled alone.
  const struct {
    const char* name;
    // Width and height are differences of scaled edges, not scaled lengths. Edit1 runs from 351 to
    // 372: the top, 526.5, becomes 527 and the bottom 558, so its height is 31, where 21 scaled
    // alone (31.5) would give 32.
    layout::Rect at_144;
  } kPlaces[] = {
      {"ListBox1", {150, 18, 584, 150}},  {"Memo1", {150, 341, 74, 150}},
      {"Edit1", {150, 527, 182, 31}},     {"Bevel1", {24, 507, 711, 3}},
      {"CheckBox1", {438, 348, 278, 26}}, {"Button8", {576, 438, 141, 38}},
  };
  for (const auto& k : kPlaces) {
    SCOPED_TRACE(k.name);
    // Find gives null for an unknown name and the result is read at once, so names in kPlaces must
    // exist in the main form.
    EXPECT_EQ(layout::Scaled(layout::Find(layout::kMainForm, k.name)->place, 144), k.at_144);
  }
  const layout::Rect list = layout::Scaled(layout::Find(layout::kMainForm, "ListBox2")->place, 144);
  // ListBox2's right edge is 100 + 389 = 489, which scales to 733.5 and so to 734. ListBox1
  // reaches the same edge above, as 150 + 584.
  EXPECT_EQ(list.Right(), layout::Scaled(489, 144));
}

}  // namespace
}  // namespace calibrella::test
