#include "win32/ErrorWindow.h"

#include "ui/FormLayout.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

TFError::TFError(HINSTANCE instance, HWND owner) : owner_(owner) {
  const layout::Form& form = layout::kReportForm;
  RegisterFormClass(instance, kClassName, &TFError::Proc);
  hwnd_ = CreateForm(instance, kClassName, Wide(form.title).c_str(), form.client_width,
                     form.client_height, owner, this);
  dpi_ = DpiOf(hwnd_);
  // Word wrap (no horizontal scrolling) and no scroll bars: the box scrolls to follow the
  // caret. Enter starts a new line in the box.
  const layout::Rect memo = layout::Find(form, "Memo1")->place;
  memo_ = MakeControl(hwnd_, kMemo1, L"EDIT", L"",
                      WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                      WS_EX_CLIENTEDGE, memo.left, memo.top, memo.width, memo.height);
  ::SendMessageW(memo_, EM_SETLIMITTEXT, 0, 0);
  // Enter on the focused button clicks it (HandleMessage), as on any push button.
  const layout::Control& close = *layout::Find(form, "Button1");
  button_ = MakeControl(hwnd_, kButton1, L"BUTTON", Wide(close.text),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, close.place.left,
                        close.place.top, close.place.width, close.place.height);
  LayOutControls();
  AddForm(hwnd_);
}

void TFError::LayOutControls() {
  LayOut(memo_, *layout::Find(layout::kReportForm, "Memo1"), dpi_);
  LayOut(button_, *layout::Find(layout::kReportForm, "Button1"), dpi_);
}

TFError::~TFError() {
  RemoveForm(hwnd_);
  if (::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
}

void TFError::Button1Click() { showing_ = false; }

void TFError::ShowReport(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  SetControlText(memo_, text);
  if (!placed_) {
    CenterOnScreen(hwnd_);  // later showings keep the place where the user left it
    placed_ = true;
  }
  const bool owner_enabled = owner_ != nullptr && ::IsWindowEnabled(owner_);
  if (owner_enabled) ::EnableWindow(owner_, FALSE);
  showing_ = true;
  ::ShowWindow(hwnd_, SW_SHOW);
  ::SetForegroundWindow(hwnd_);
  focus_ = memo_;
  ::SetFocus(memo_);
  ::SendMessageW(memo_, EM_SETSEL, 0, 0);
  MSG msg;
  while (showing_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {  // the program is ending: pass the request on to the main loop
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    HandleMessage(msg);
  }
  showing_ = false;
  // The owner is enabled before this window hides, so that it, not another program's
  // window, becomes the active window.
  if (owner_enabled) ::EnableWindow(owner_, TRUE);
  ::ShowWindow(hwnd_, SW_HIDE);
  if (owner_ != nullptr) ::SetActiveWindow(owner_);
}

LRESULT CALLBACK TFError::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETMINMAXINFO) {  // also while the window is being made and sized
    LiftSizeLimit(lparam);
    return 0;
  }
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TFError*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) {
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT TFError::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kButton1 && HIWORD(wparam) == BN_CLICKED) Button1Click();
      return 0;  // no default or cancel button: the dialog keyboard's OK and Cancel do nothing
    case WM_CLOSE:
      showing_ = false;  // hides, never destroys: the window lives as long as the program
      return 0;
    case WM_NEXTDLGCTL:  // Tab in a multi-line edit box
      MoveFocus(hwnd_, wparam, lparam);
      return 0;
    case WM_DPICHANGED:  // moved to a monitor of another scale, or the scale changed
      dpi_ = FollowDpiChange(hwnd_, wparam, lparam, layout::kReportForm);
      LayOutControls();
      return 0;
    case WM_ACTIVATE:
      // The keyboard focus comes back to the control that had it when the window was left,
      // or to the memo.
      if ((LOWORD(wparam) == WA_INACTIVE || showing_) && KeepFocus(hwnd_, wparam, focus_, memo_))
        return 0;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace calibrella::win32
