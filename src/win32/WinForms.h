// What both windows of the program share on Windows: the fixed-size form with title bar,
// system menu and minimize box (no maximize box), the fonts, the child controls, centring,
// and the message loop that gives the windows their keyboard (Tab between controls, Space
// and Enter on buttons).
//
// Sizes at any scale: the program declares itself aware of each monitor's dots per inch
// (its manifest, Calibrella.manifest.in), so the system never stretches its windows as
// pictures. Each form lays itself out from the description's 96-dpi figures at its own
// monitor's dpi (layout::Scaled), with its fonts made at that size, and again when it is
// moved to a monitor of another scale (WM_DPICHANGED). At 96 dpi every place is the
// description's own.
#pragma once

#include <windows.h>

#include <string>

#include "ui/FormLayout.h"

namespace calibrella::win32 {

// The style of the program's windows: fixed single border, title, system menu, minimize.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Registers a window class of the program (once) with the button-face background and the
// program's icon.
void RegisterFormClass(HINSTANCE instance, const wchar_t* class_name, WNDPROC proc);

// Makes a hidden form whose client area is exactly width x height of the description
// scaled to the form's dpi (DpiOf), owned by `owner` (null for the main window). `self`
// reaches the window procedure in WM_NCCREATE's parameters.
HWND CreateForm(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, int width,
                int height, HWND owner, void* self);

// The dots per inch of the monitor a window is on: the system's GetDpiForWindow where it
// has one (Windows 10 1607 and later), else the screen's own (GetDeviceCaps LOGPIXELSY),
// which is the dpi every window has on earlier systems.
int DpiOf(HWND window);

// Sizes a form, where it stands, so that its client area is exactly width x height pixels,
// its frame measured for `dpi`.
void SetClientSize(HWND form, int width, int height, int dpi);

// WM_DPICHANGED for a form of the description: the form takes the place the system
// suggests (the message's LPARAM) with its client area scaled to the new dpi (in its
// WPARAM), which it gives back; the caller then lays out the controls at it.
int FollowDpiChange(HWND form, WPARAM wparam, LPARAM lparam, const layout::Form& described);

// WM_GETMINMAXINFO for a form: the system keeps a window within the screen's size unless
// told otherwise, which would cut a form scaled past a small screen (200 % on 1024 x 768);
// the form keeps its whole size, and the user can move it. (It has no sizing border: only
// the program sizes it.)
void LiftSizeLimit(LPARAM minmax);

// Puts a control of the description at its place at `dpi`, in its font made for that dpi;
// a label is sized to its text, a list's items get their scaled height.
void LayOut(HWND control, const layout::Control& c, int dpi);

// Places a form in the middle of the primary screen's work area, frame included.
void CenterOnScreen(HWND form);

// The font of every control: "MS Sans Serif", 8 points (11 pixels at 96 dots per inch, 16
// at 144), made once for each dpi asked for and kept for the program's life.
HFONT FormFont(int dpi = layout::kDesignDpi);
// The font of the credit line: "Comic Sans MS", 8 points, regular, Western character set.
HFONT CreditFont(int dpi = layout::kDesignDpi);

// Makes a child control with the form's font and the control identifier `id`.
HWND MakeControl(HWND parent, int id, const wchar_t* control_class, const std::wstring& text,
                 DWORD style, DWORD ex_style, int left, int top, int width, int height,
                 HFONT font = FormFont());

// The width in pixels of `text` drawn in the control's font, at least 1.
int TextWidth(HWND control, const std::wstring& text);
// Sizes a label to its text, keeping its place and height.
void FitLabelToText(HWND label);

// A control's text and its replacement, in UTF-8.
std::string ControlText(HWND control);
void SetControlText(HWND control, const std::string& utf8);

// Handles one message of the program's message loops: keeps Escape from the program's
// windows (neither closes anything), lets Enter click the focused push button, and gives
// each form its dialog keyboard (Tab, Shift+Tab, Space); the rest is dispatched as usual.
void HandleMessage(MSG& msg);

// WM_NEXTDLGCTL for a form that is not a dialog: a multi-line edit box asks its form with
// it to move the focus on when Tab is pressed in it. Moves the focus as the dialog keyboard
// does (the next or previous control in tab order, or the control given), selecting the
// text of an edit box that takes it (not of a box made with KeepCaretOnFocus).
void MoveFocus(HWND form, WPARAM wparam, LPARAM lparam);

// WM_ACTIVATE for a form: when the form is left, `focus` keeps the control of the form that
// had the keyboard focus; when it is activated again, the focus goes back to that control
// if it is visible and enabled, or else to `fallback` when there is one. True when the
// focus was given (the message is then handled).
bool KeepFocus(HWND form, WPARAM wparam, HWND& focus, HWND fallback);

// A multi-line edit box that keeps its caret, and selects nothing, when the keyboard brings
// the focus to it: the dialog keyboard selects the whole text of an edit box it moves to,
// so typing would replace every line. The box no longer tells the dialog keyboard that it
// takes a selection (DLGC_HASSETSEL).
void KeepCaretOnFocus(HWND edit);

// Registers `form` as one of the program's forms for HandleMessage.
void AddForm(HWND form);
void RemoveForm(HWND form);

}  // namespace calibrella::win32
