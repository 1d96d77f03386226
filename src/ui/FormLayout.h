// The program's two windows as the user sees them, described once for every toolkit: each
// control's name, kind, text, place and size, the keyboard order, which controls a running
// command disables, which ones only the expert sees, and which of MainForm's handlers a
// click runs. The Qt windows (qt/Unit1.cpp, qt/Uerror.cpp) and the Windows windows
// (win32/MainWindow.cpp, win32/ErrorWindow.cpp) make their controls from it, and both
// windows' layout tests check what they show against it.
//
// Places and sizes are pixels of a 96-dpi display in the window's client area; a toolkit
// that scales its windows scales them all alike (Scaled() below: the Windows window lays
// itself out at its monitor's dots per inch from these figures). Texts are UTF-8.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ui/MainForm.h"

namespace calibrella::layout {

enum class Kind {
  kListBox,     // a list of full path names, items kListItemHeight high, no horizontal bar
  kButton,      // a push button; Space and Enter click it when it has the focus
  kLabel,       // one line of text that sizes its width to the text (place.width is 0)
  kMemo,        // a multi-line text box
  kEdit,        // a one-line text box
  kBevel,       // a lowered horizontal line
  kCheckBox,    // a check box with its text on the right
  kOpenDialog,  // the file-open dialog: no control on the form; text is its filter's name
};

enum class Font {
  kForm,    // the form's font, for every control but the credit line
  kCredit,  // the credit line's own face
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  constexpr int Right() const { return left + width; }   // one past the last column
  constexpr int Bottom() const { return top + height; }  // one past the last row
  constexpr bool operator==(const Rect&) const = default;
};

struct Control {
  std::string_view name;  // the object's name (the Qt object name, the Windows identifier's)
  Kind kind;
  std::string_view text;  // the caption; empty: none
  Rect place;
  int tab = -1;          // position in the keyboard order, from 0; -1: takes no focus
  bool locked = false;   // disabled while a command runs (MainFormView::LockInputs)
  bool expert = false;   // hidden until MainFormView::ShowExpertControls()
  bool checked = false;  // a check box checked at start
  Font font = Font::kForm;
  void (MainForm::*click)() = nullptr;  // what a click runs
};

struct Form {
  std::string_view name;  // the window's object name
  std::string_view title;
  int client_width = 0;
  int client_height = 0;
  std::span<const Control> controls;  // in their declared order
};

// The list boxes' item height.
inline constexpr int kListItemHeight = 13;
// The patterns of the open dialog's one filter, separated by ";", matched in any case.
inline constexpr std::string_view kFitPatterns = "*.fit;*.fits;*fts";

// Form1: the main window.
inline constexpr Control kMainControls[] = {
    {"ListBox1", Kind::kListBox, "", {100, 12, 389, 100}, 0, true},
    {"Button1",
     Kind::kButton,
     "Bias...",
     {16, 12, 75, 25},
     1,
     true,
     false,
     false,
     Font::kForm,
     &MainForm::Button1Click},
    {"OpenDialog1", Kind::kOpenDialog, "Im\xC3\xA1genes fit (*.fit;*.fits;*fts)", {}},
    {"Button2",
     Kind::kButton,
     "Proceso",
     {16, 387, 75, 25},
     2,
     true,
     false,
     false,
     Font::kForm,
     &MainForm::Button2Click},
    {"Label1", Kind::kLabel, "", {100, 393, 0, 13}},
    {"ListBox2", Kind::kListBox, "", {100, 119, 389, 100}, 3, true},
    {"Button3",
     Kind::kButton,
     "Dark...",
     {16, 119, 75, 25},
     4,
     true,
     false,
     false,
     Font::kForm,
     &MainForm::Button3Click},
    {"Memo1", Kind::kMemo, "", {100, 227, 49, 100}, 5, true},
    {"Label2", Kind::kLabel, "Tiempos:", {48, 232, 0, 13}},
    {"Button4",
     Kind::kButton,
     "Borrar",
     {160, 300, 75, 25},
     6,
     true,
     false,
     false,
     Font::kForm,
     &MainForm::Button4Click},
    {"Label3", Kind::kLabel, "Nombre: ", {48, 355, 0, 13}},
    {"Edit1", Kind::kEdit, "", {100, 351, 121, 21}, 7, true},
    {"Label4", Kind::kLabel, "_NNN.fit", {230, 355, 0, 13}},
    {"Bevel1", Kind::kBevel, "", {16, 338, 474, 2}},
    {"Label5",
     Kind::kLabel,
     "Calibrella \xC2\xB7 darks sint\xC3\xA9ticos para c\xC3\xA1maras CCD",
     {16, 445, 0, 15},
     -1,
     false,
     false,
     false,
     Font::kCredit},
    {"Bevel2", Kind::kBevel, "", {16, 426, 474, 2}},
    {"CheckBox1",
     Kind::kCheckBox,
     "Aplicar limitaci\xC3\xB3n de cantidad",
     {292, 232, 185, 17},
     8,
     true,
     true,
     true},
    {"Button5",
     Kind::kButton,
     "Verifica",
     {281, 260, 94, 25},
     9,
     true,
     true,
     false,
     Font::kForm,
     &MainForm::Button5Click},
    {"Button6",
     Kind::kButton,
     "Master Bias",
     {281, 292, 94, 25},
     10,
     true,
     true,
     false,
     Font::kForm,
     &MainForm::Button6Click},
    {"Button7",
     Kind::kButton,
     "Master T\xC3\xA9rmico",
     {384, 260, 94, 25},
     11,
     true,
     true,
     false,
     Font::kForm,
     &MainForm::Button7Click},
    {"Button8",
     Kind::kButton,
     "Hace Darks",
     {384, 292, 94, 25},
     12,
     true,
     true,
     false,
     Font::kForm,
     &MainForm::Button8Click},
};
inline constexpr Form kMainForm = {"Form1", "Calibrella (14/12/2006)", 508, 463, kMainControls};

// FError: the error report window. Its button hides it (the window's own handler).
inline constexpr Control kReportControls[] = {
    {"Memo1", Kind::kMemo, "", {12, 12, 449, 289}, 0},
    {"Button1", Kind::kButton, "Cerrar", {386, 314, 75, 25}, 1},
};
inline constexpr Form kReportForm = {"FError", "Calibrella - Informe de errores", 475, 349,
                                     kReportControls};

// Whether a control of this kind is a window of its own on the form (every kind but the
// dialog).
constexpr bool OnForm(Kind kind) { return kind != Kind::kOpenDialog; }

// The dots per inch the places and sizes above are given for.
inline constexpr int kDesignDpi = 96;

// A length of the description at `dpi` dots per inch: pixels * dpi / 96, rounded to the
// nearest whole pixel, halves away from zero (as the Windows MulDiv rounds). Unchanged at
// kDesignDpi.
int Scaled(int pixels, int dpi);
// A place at `dpi`: each of its edges scaled, so controls that meet or line up in the
// description still do (the width is the scaled right edge less the scaled left edge, not
// the width scaled on its own). Unchanged at kDesignDpi.
Rect Scaled(const Rect& place, int dpi);

// The named control, or nullptr.
const Control* Find(const Form& form, std::string_view name);
// The controls that take the keyboard focus, in the keyboard order.
std::vector<const Control*> TabOrder(const Form& form);
// The controls on the form (no dialog) in the keyboard order, then those that take no focus
// in their declared order: the order in which a dialog-style window makes them.
std::vector<const Control*> CreationOrder(const Form& form);
// The position of the named control among the controls on the form, in their declared
// order; -1 when there is none. Windows numbers its control identifiers this way.
int PlaceOnForm(const Form& form, std::string_view name);

}  // namespace calibrella::layout
