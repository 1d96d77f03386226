// The Windows main window as the user meets it: what it shows at start with and without
// the settings and marker files, where each control stands and in which font, at 96 dpi
// and at other scales, the keyboard order (and the times box's caret), and the settings
// file the close leaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "WindowTestSupport.h"
#include "ui/FormLayout.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::test {
namespace {

using win32::TForm1;

// A control of the main window by its name in the windows' description (ui/FormLayout.h).
HWND Described(const TForm1& f, std::string_view name) {
  return ::GetDlgItem(f.Handle(), TForm1::ControlId(name));
}

std::vector<HWND> ExpertControls(const TForm1& f) {
  std::vector<HWND> controls;
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (c.expert) controls.push_back(Described(f, c.name));
  }
  return controls;
}

// ---- Start-up ----

enum class Marker { kNone, kFile, kFolder };

struct StartCase {
  const char* name;
  const char* settings;  // nullptr: no settings file
  Marker marker;
  const char* memo;  // Memo1's text as the control holds it
  bool expert;
};

class StartTest : public WindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, SettingsAndMarkerFilesDecideTheTimesAndTheExpertControls) {
  const StartCase& c = GetParam();
  if (c.settings != nullptr) WriteBytes(File("tiempos.ini"), c.settings);
  if (c.marker == Marker::kFile) WriteBytes(File("encasa.txt"), "x");
  if (c.marker == Marker::kFolder) std::filesystem::create_directory(PathOf(File("encasa.txt")));
  Open();
  EXPECT_EQ(TextOf(form_->Memo1), c.memo);
  for (HWND control : ExpertControls(*form_)) {
    EXPECT_EQ(::IsWindowVisible(control) != 0, c.expert);
  }
  EXPECT_EQ(::SendMessageW(form_->CheckBox1, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(::GetFocus(), form_->ListBox1);
  EXPECT_EQ(TextOf(form_->Label1), "");
  EXPECT_EQ(::SendMessageW(form_->ListBox1, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(::SendMessageW(form_->ListBox2, LB_GETCOUNT, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartTest,
    ::testing::Values(StartCase{"NoFiles", nullptr, Marker::kNone, kDefaultMemo, false},
                      StartCase{"EmptySettings", "", Marker::kNone, "", false},
                      StartCase{"LfNoFinalBreak", "10\n20", Marker::kNone, "10\r\n20", false},
                      StartCase{"CrAndCrLfInWindows1252WithMarker", "5\r7\r\n1\xE9\r\n",
                                Marker::kFile, "5\r\n7\r\n1\xC3\xA9\r\n", true},
                      StartCase{"MarkerIsAFolder", nullptr, Marker::kFolder, kDefaultMemo, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// ---- Layout ----

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, FixedWindowOfTheClientSizeCentredOnTheScreen) {
  Open();
  HWND hwnd = form_->Handle();
  RECT client;
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 508);
  EXPECT_EQ(client.bottom, 463);
  EXPECT_EQ(TextOf(hwnd), "Calibrella (14/12/2006)");
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // the user cannot resize it

  RECT area, frame;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  ::GetWindowRect(hwnd, &frame);
  EXPECT_NEAR(frame.left + frame.right, area.left + area.right, 1);
  EXPECT_NEAR(frame.top + frame.bottom, area.top + area.bottom, 1);
}

// Every control the description places on the form, found by its identifier: its place,
// its text, and the window's member of its name.
TEST_F(LayoutTest, EachControlStandsInItsPlaceWithItsIdentifierAndText) {
  WriteBytes(File("encasa.txt"), "");
  Open();
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (!layout::OnForm(c.kind) || c.kind == layout::Kind::kLabel) continue;  // labels: below
    SCOPED_TRACE(std::string(c.name));
    HWND control = Described(*form_, c.name);
    ASSERT_NE(control, nullptr);
    const RECT r = PlaceOf(control);
    EXPECT_EQ(r.left, c.place.left);
    EXPECT_EQ(r.top, c.place.top);
    EXPECT_EQ(r.right, c.place.Right());
    EXPECT_EQ(r.bottom, c.place.Bottom());
    EXPECT_TRUE(::IsWindowVisible(control));
    if (c.kind == layout::Kind::kButton || c.kind == layout::Kind::kCheckBox ||
        c.kind == layout::Kind::kEdit) {
      EXPECT_EQ(TextOf(control), c.text);
    }
  }
  const struct {
    const char* name;
    HWND TForm1::*control;
    int id;
  } members[] = {
      {"ListBox1", &TForm1::ListBox1, 101}, {"Button1", &TForm1::Button1, 102},
      {"Button2", &TForm1::Button2, 103},   {"Label1", &TForm1::Label1, 104},
      {"ListBox2", &TForm1::ListBox2, 105}, {"Button3", &TForm1::Button3, 106},
      {"Memo1", &TForm1::Memo1, 107},       {"Label2", &TForm1::Label2, 108},
      {"Button4", &TForm1::Button4, 109},   {"Label3", &TForm1::Label3, 110},
      {"Edit1", &TForm1::Edit1, 111},       {"Label4", &TForm1::Label4, 112},
      {"Bevel1", &TForm1::Bevel1, 113},     {"Label5", &TForm1::Label5, 114},
      {"Bevel2", &TForm1::Bevel2, 115},     {"CheckBox1", &TForm1::CheckBox1, 116},
      {"Button5", &TForm1::Button5, 117},   {"Button6", &TForm1::Button6, 118},
      {"Button7", &TForm1::Button7, 119},   {"Button8", &TForm1::Button8, 120},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(TForm1::ControlId(m.name), m.id);
    EXPECT_EQ(::GetDlgItem(form_->Handle(), m.id), form_->*m.control);
  }
  // A few places written out, should the description itself slip.
  EXPECT_EQ(PlaceOf(form_->ListBox1).right, 489);
  EXPECT_EQ(PlaceOf(form_->Button2).bottom, 412);
  EXPECT_EQ(PlaceOf(form_->Bevel2).top, 426);
  // No length limit on the name; the list items keep their fixed height.
  EXPECT_GE(static_cast<size_t>(::SendMessageW(form_->Edit1, EM_GETLIMITTEXT, 0, 0)),
            size_t{0x7FFFFFFE});
  EXPECT_EQ(::SendMessageW(form_->ListBox1, LB_GETITEMHEIGHT, 0, 0), 13);
  EXPECT_FALSE(::GetWindowLongPtrW(form_->ListBox1, GWL_STYLE) & LBS_SORT);
  EXPECT_TRUE(::GetWindowLongPtrW(form_->Memo1, GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(::GetWindowLongPtrW(form_->Memo1, GWL_STYLE) & (ES_AUTOHSCROLL | WS_HSCROLL));
}

TEST_F(LayoutTest, LabelsStandInPlaceSizedToTheirText) {
  Open();
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (c.kind != layout::Kind::kLabel) continue;
    SCOPED_TRACE(std::string(c.name));
    HWND label = Described(*form_, c.name);
    const RECT r = PlaceOf(label);
    EXPECT_EQ(r.left, c.place.left);
    EXPECT_EQ(r.top, c.place.top);
    EXPECT_EQ(r.bottom - r.top, c.place.height);
    EXPECT_EQ(TextOf(label), c.text);
    EXPECT_EQ(r.right - r.left, win32::TextWidth(label, win32::Wide(c.text)));
    EXPECT_TRUE(::IsWindowVisible(label));
  }
  EXPECT_EQ(TextOf(form_->Label5),
            "Calibrella \xC2\xB7 darks sint\xC3\xA9ticos para c\xC3\xA1maras CCD");
}

std::wstring FaceOf(HWND control, LOGFONTW& font) {
  HFONT handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  font = LOGFONTW{};
  ::GetObjectW(handle, sizeof font, &font);
  return font.lfFaceName;
}

TEST_F(LayoutTest, ControlsUseTheDialogFontAndTheCreditLineItsOwn) {
  Open();
  LOGFONTW font;
  for (HWND control : {form_->ListBox1, form_->Button1, form_->Memo1, form_->Edit1, form_->Label1,
                       form_->CheckBox1, form_->Label4}) {
    EXPECT_EQ(FaceOf(control, font), L"MS Sans Serif");
    EXPECT_EQ(font.lfHeight, -11);  // 8 points at 96 dots per inch
  }
  EXPECT_EQ(FaceOf(form_->Label5, font), L"Comic Sans MS");
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_EQ(font.lfWeight, FW_NORMAL);
  EXPECT_FALSE(font.lfItalic);
  EXPECT_EQ(font.lfCharSet, ANSI_CHARSET);
}

// ---- Scale ----

// The window as WM_DPICHANGED leaves it at `dpi`: its client area, each control's place and
// font, the labels sized to their text and the lists' item height, all from the
// description scaled (the system sends the message when the window moves to a monitor of
// another scale; at start the window is laid out the same way for its monitor).
void ExpectLaidOutAt(const TForm1& f, int dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
  RECT client;
  ::GetClientRect(f.Handle(), &client);
  EXPECT_EQ(client.right, layout::Scaled(508, dpi));
  EXPECT_EQ(client.bottom, layout::Scaled(463, dpi));
  EXPECT_EQ(f.Dpi(), dpi);
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (!layout::OnForm(c.kind)) continue;
    SCOPED_TRACE(std::string(c.name));
    HWND control = Described(f, c.name);
    const layout::Rect place = layout::Scaled(c.place, dpi);
    const RECT r = PlaceOf(control);
    EXPECT_EQ(r.left, place.left);
    EXPECT_EQ(r.top, place.top);
    EXPECT_EQ(r.bottom, place.Bottom());
    EXPECT_EQ(r.right, c.kind == layout::Kind::kLabel
                           ? place.left + win32::TextWidth(control, win32::Wide(c.text))
                           : place.Right());
    if (c.kind == layout::Kind::kBevel) continue;  // a line: no text, no font
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
                 &font);
    EXPECT_EQ(font.lfHeight, -::MulDiv(8, dpi, 72));  // 8 points
  }
  EXPECT_EQ(::SendMessageW(f.ListBox2, LB_GETITEMHEIGHT, 0, 0), layout::Scaled(13, dpi));
}

void ChangeDpi(HWND window, int dpi) {
  RECT suggested;
  ::GetWindowRect(window, &suggested);
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

class ScaleTest : public WindowTest {};

TEST_F(ScaleTest, TheWindowLaysItselfOutAgainAtEachScaleAndBackExactly) {
  WriteBytes(File("encasa.txt"), "");
  Open();
  ASSERT_EQ(form_->Dpi(), 96) << "the tests' Wine prefix is at 96 dpi";
  ExpectLaidOutAt(*form_, 96);
  for (int dpi : {144, 120, 192, 96}) {
    ChangeDpi(form_->Handle(), dpi);
    ExpectLaidOutAt(*form_, dpi);
  }
  // A few places at 150 % written out, should the scaling itself slip: the lists' right
  // edges and the times box's left edge stay together.
  ChangeDpi(form_->Handle(), 144);
  EXPECT_EQ(PlaceOf(form_->ListBox1).right, 734);
  EXPECT_EQ(PlaceOf(form_->Memo1).left, 150);
  EXPECT_EQ(PlaceOf(form_->Memo1).right, 224);
  EXPECT_EQ(PlaceOf(form_->Button2).bottom, 618);

  // The report window follows its own monitor the same way.
  HWND report = program_->report->Handle();
  ChangeDpi(report, 192);
  RECT client;
  ::GetClientRect(report, &client);
  EXPECT_EQ(client.right, 950);
  EXPECT_EQ(client.bottom, 698);
  const RECT close = PlaceOf(program_->report->Button1());
  EXPECT_EQ(close.left, 772);
  EXPECT_EQ(close.bottom, 678);
  ChangeDpi(report, 96);
  EXPECT_EQ(PlaceOf(program_->report->Memo1()).right, 461);
}

// ---- Keyboard order ----

struct TabCase {
  const char* name;
  bool expert;
};

class TabOrderTest : public WindowTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOrderTest, TabVisitsTheVisibleControlsInOrder) {
  if (GetParam().expert) WriteBytes(File("encasa.txt"), "");
  Open();
  const TForm1& f = *form_;
  std::vector<HWND> expected;
  for (const layout::Control* c : layout::TabOrder(layout::kMainForm)) {
    if (GetParam().expert || !c->expert) expected.push_back(Described(f, c->name));
  }
  ASSERT_EQ(expected.front(), f.ListBox1);
  expected.push_back(f.ListBox1);  // round again
  HWND at = f.ListBox1;
  for (size_t i = 1; i < expected.size(); ++i) {
    at = ::GetNextDlgTabItem(f.Handle(), at, FALSE);
    EXPECT_EQ(at, expected[i]) << "step " << i;
  }
  // Shift+Tab goes back.
  EXPECT_EQ(::GetNextDlgTabItem(f.Handle(), f.ListBox1, TRUE), expected[expected.size() - 2]);
}

INSTANTIATE_TEST_SUITE_P(Controls, TabOrderTest,
                         ::testing::Values(TabCase{"Normal", false}, TabCase{"Expert", true}),
                         [](const ::testing::TestParamInfo<TabCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TabOrderTest, TabKeyAndEnterOnAButtonGoThroughTheWindowKeyboard) {
  Open();
  ::SetForegroundWindow(form_->Handle());
  ::SetFocus(form_->ListBox1);
  MSG tab{form_->ListBox1, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  win32::HandleMessage(tab);
  EXPECT_EQ(::GetFocus(), form_->Button1);
  // Tab leaves the times box too (the box asks its window to move the focus on).
  ::SetFocus(form_->Memo1);
  MSG memo_tab{form_->Memo1, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  win32::HandleMessage(memo_tab);
  EXPECT_EQ(::GetFocus(), form_->Button4);
  EXPECT_EQ(TextOf(form_->Memo1), kDefaultMemo);
  // Enter on "Borrar" clicks it: the times are gone. Escape in the times box does nothing.
  ::SetFocus(form_->Memo1);
  MSG escape{form_->Memo1, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
  win32::HandleMessage(escape);
  EXPECT_FALSE(form_->Closed());
  ::SetFocus(form_->Button4);
  MSG enter{form_->Button4, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  win32::HandleMessage(enter);
  EXPECT_EQ(TextOf(form_->Memo1), "");
}

DWORD SelectionOf(HWND edit) {
  DWORD start = 0, end = 0;
  ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return MAKELONG(start, end);
}

// The dialog keyboard selects the whole text of an edit box it brings the focus to; in the
// times box typing would then replace every time. The box keeps its caret instead, however
// the focus comes (Tab, Shift+Tab, the box's own Tab); the name box selects as usual.
TEST_F(TabOrderTest, TabIntoTheTimesKeepsTheCaretAndTypingAddsToTheList) {
  Open();
  ::SetForegroundWindow(form_->Handle());
  ::SendMessageW(form_->Memo1, EM_SETSEL, 3, 3);  // after "5\r\n"
  const struct {
    const char* name;
    HWND from;
    bool shift;
  } kWays[] = {{"Tab from Dark...", form_->Button3, false},
               {"Shift+Tab from Borrar", form_->Button4, true}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    ::SetFocus(way.from);
    BYTE keys[256];
    ::GetKeyboardState(keys);
    keys[VK_SHIFT] = way.shift ? 0x80 : 0;
    ::SetKeyboardState(keys);
    MSG tab{way.from, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    win32::HandleMessage(tab);
    keys[VK_SHIFT] = 0;
    ::SetKeyboardState(keys);
    EXPECT_EQ(::GetFocus(), form_->Memo1);
    EXPECT_EQ(SelectionOf(form_->Memo1), MAKELONG(3, 3));
  }
  ::SetFocus(form_->Button4);
  ::SendMessageW(form_->Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(form_->Memo1), TRUE);
  EXPECT_EQ(::GetFocus(), form_->Memo1);
  EXPECT_EQ(SelectionOf(form_->Memo1), MAKELONG(3, 3));
  ::SendMessageW(form_->Memo1, WM_CHAR, L'8', 0);
  EXPECT_EQ(TextOf(form_->Memo1), std::string("5\r\n8") + (kDefaultMemo + 3));

  ::SetWindowTextW(form_->Edit1, L"dk");
  ::SetFocus(form_->Button4);
  MSG tab{form_->Button4, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  win32::HandleMessage(tab);
  EXPECT_EQ(::GetFocus(), form_->Edit1);
  EXPECT_EQ(SelectionOf(form_->Edit1), MAKELONG(0, 2));
}

// ---- Settings at close ----

struct CloseCase {
  const char* name;
  const char* settings;  // at start; nullptr: none
  std::function<void(TForm1&, WindowTest&)> edit;
  std::string bytes;  // the file after the close
};

class CloseTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {
 public:
  using WindowTest::Click;
};

TEST_P(CloseTest, TheCloseWritesTheTimesAsTheBoxHoldsThem) {
  const CloseCase& c = GetParam();
  if (c.settings != nullptr) WriteBytes(File("tiempos.ini"), c.settings);
  Open();
  if (c.edit) c.edit(*form_, *this);
  ASSERT_TRUE(CloseWindow());
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), c.bytes);
  // The main window was the program's: its close ends the message loop.
  MSG msg;
  EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CloseTest,
    ::testing::Values(CloseCase{"DefaultList", nullptr, nullptr, std::string(kDefaultMemo)},
                      CloseCase{"Borrar", nullptr,
                                [](TForm1& f, WindowTest& t) {
                                  static_cast<CloseTest&>(t).Click(f.Button4);
                                },
                                ""},
                      CloseCase{"NoFinalBreakKept", "10\n20", nullptr, "10\r\n20"},
                      CloseCase{"TypedTextInWindows1252", nullptr,
                                [](TForm1& f, WindowTest&) {
                                  ::SetWindowTextW(f.Memo1,
                                                   L"5\r\n\r\n7,5 s\u00E9g\r\n\u20AC\u0416");
                                },
                                "5\r\n\r\n7,5 s\xE9g\r\n\x80?"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calibrella::test
