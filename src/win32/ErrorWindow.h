// TFError / FError on Windows: the error report window.
//
// Made hidden at start, right after the main window (win32/Program.h), and alive until the
// program ends. ShowReport() puts the report's lines into Memo1 (one line each, empty lines
// included), shows the window over its owner and waits, the owner taking no input meanwhile.
// "Cerrar", the close box and the system menu's Close hide it and return to the caller;
// Enter in the text box is a new line there and Escape does nothing (no default or cancel
// button), but Enter on the focused "Cerrar" clicks it, as on any push button. It opens
// centred the first time and afterwards where the user left it. The text can be selected,
// copied and edited; nothing reads it back. Laid out at its monitor's dots per inch, as the
// main window is.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/ReportWindow.h"

namespace calibrella::win32 {

class TFError : public ReportWindow {
 public:
  static constexpr wchar_t kClassName[] = L"TFError";
  // Control identifiers of the controls ui/FormLayout.h describes, in their declared order.
  enum : int { kMemo1 = 101, kButton1 = 102 };

  TFError(HINSTANCE instance, HWND owner);
  ~TFError() override;
  TFError(const TFError&) = delete;
  TFError& operator=(const TFError&) = delete;

  HWND Handle() const { return hwnd_; }
  HWND Memo1() const { return memo_; }
  HWND Button1() const { return button_; }
  // The dots per inch the window is laid out for.
  int Dpi() const { return dpi_; }

  void Button1Click();

  // Shows the report modally; returns when the user has closed the window.
  void ShowReport(const std::vector<std::string>& lines) override;
  bool Showing() const { return showing_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void LayOutControls();

  HWND owner_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HWND memo_ = nullptr;
  HWND button_ = nullptr;
  HWND focus_ = nullptr;
  bool placed_ = false;
  bool showing_ = false;
};

}  // namespace calibrella::win32
