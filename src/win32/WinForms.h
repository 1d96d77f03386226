// What both windows of the program share on Windows: the fixed-size form with title bar,
// system menu and minimize box (no maximize box), the fonts, the child controls, centring,
// and the message loop that gives the windows their keyboard (Tab between controls, Space
// and Enter on buttons).
#pragma once

#include <windows.h>

#include <string>

namespace calibrella::win32 {

// The style of the program's windows: fixed single border, title, system menu, minimize.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Registers a window class of the program (once) with the button-face background and the
// program's icon.
void RegisterFormClass(HINSTANCE instance, const wchar_t* class_name, WNDPROC proc);

// Makes a hidden form whose client area is exactly width x height, owned by `owner` (null
// for the main window). `self` reaches the window procedure in WM_NCCREATE's parameters.
HWND CreateForm(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, int width,
                int height, HWND owner, void* self);

// Places a form in the middle of the primary screen's work area, frame included.
void CenterOnScreen(HWND form);

// The font of every control: "MS Sans Serif", 8 points (11 pixels at 96 dots per inch).
HFONT FormFont();
// The font of the credit line: "Comic Sans MS", 8 points, regular, Western character set.
HFONT CreditFont();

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
// windows (neither closes anything), lets Enter click the focused push button of the main
// window, and gives each form its dialog keyboard (Tab, Shift+Tab, Space); the rest is
// dispatched as usual.
void HandleMessage(MSG& msg);

// WM_NEXTDLGCTL for a form that is not a dialog: a multi-line edit box asks its form with
// it to move the focus on when Tab is pressed in it. Moves the focus as the dialog keyboard
// does (the next or previous control in tab order, or the control given), selecting the
// text of an edit box that takes it.
void MoveFocus(HWND form, WPARAM wparam, LPARAM lparam);

// WM_ACTIVATE for a form: when the form is left, `focus` keeps the control of the form that
// had the keyboard focus; when it is activated again, the focus goes back to that control
// if it is visible and enabled, or else to `fallback` when there is one. True when the
// focus was given (the message is then handled).
bool KeepFocus(HWND form, WPARAM wparam, HWND& focus, HWND fallback);

// Registers `form` as one of the program's forms for HandleMessage; `enter_clicks` says
// whether Enter clicks the focused push button there.
void AddForm(HWND form, bool enter_clicks);
void RemoveForm(HWND form);

}  // namespace calibrella::win32
