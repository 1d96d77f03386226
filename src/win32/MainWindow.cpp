#include "win32/MainWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include "platform/Errors.h"
#include "ui/FormLayout.h"
#include "ui/WindowHints.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

namespace {

// Room for the names the open dialog returns: the folder and each chosen name, in UTF-16.
constexpr size_t kDialogBufferChars = 1 << 20;

// The question asked when the settings could not be written: a message box whose OK and
// Cancel buttons carry the texts "Cerrar" and "Volver" (Volver the default, and Escape's).
HHOOK g_box_hook = nullptr;
std::wstring g_quit_text, g_stay_text;

LRESULT CALLBACK RenameBoxButtons(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wparam);
    ::SetDlgItemTextW(box, IDOK, g_quit_text.c_str());
    ::SetDlgItemTextW(box, IDCANCEL, g_stay_text.c_str());
    ::UnhookWindowsHookEx(g_box_hook);
    g_box_hook = nullptr;
    return 0;
  }
  return ::CallNextHookEx(g_box_hook, code, wparam, lparam);
}

// Made in its design place and font; LayOut then sizes it to its text at the window's dpi.
// The status line is drawn by the window (DrawStatusLine): a path too long for its room
// shows with its middle left out, the file's name kept, as the Qt window draws it; it takes
// the mouse for a tooltip of its own.
HWND MakeLabel(HWND parent, int id, const layout::Control& c) {
  const DWORD type = c.name == "Label1" ? SS_OWNERDRAW | SS_NOTIFY : SS_LEFTNOWORDWRAP;
  return MakeControl(parent, id, L"STATIC", Wide(c.text), WS_VISIBLE | type | SS_NOPREFIX, 0,
                     c.place.left, c.place.top, 1, c.place.height);
}

// A tooltip's text as the tooltip control breaks it into lines.
std::wstring TipText(const std::string& utf8) {
  std::wstring text;
  for (wchar_t ch : Wide(utf8)) {
    if (ch == L'\n') text += L'\r';
    text += ch;
  }
  return text;
}

// The right edge of the status line's room, that of the separators under and above it: the
// label grows to it, and a longer text is drawn shortened.
constexpr int kStatusRightEdge = 490;

HWND MakeButton(HWND parent, int id, const layout::Control& c) {
  const DWORD visible = c.expert ? 0 : WS_VISIBLE;
  return MakeControl(parent, id, L"BUTTON", Wide(c.text), visible | WS_TABSTOP | BS_PUSHBUTTON, 0,
                     c.place.left, c.place.top, c.place.width, c.place.height);
}

HWND MakeList(HWND parent, int id, const layout::Control& c) {
  // Not sorted; a vertical scroll bar when the items do not fit, none across (long paths
  // are cut at the right edge); exactly as high as described whatever the item height,
  // which is set with its place (LayOut).
  return MakeControl(parent, id, L"LISTBOX", L"",
                     WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                     WS_EX_CLIENTEDGE, c.place.left, c.place.top, c.place.width, c.place.height);
}

// A lowered horizontal line. The etched static sizes itself on creation in some systems (a
// pixel more each side): LayOut puts it back to its size.
HWND MakeBevel(HWND parent, int id, const layout::Control& c) {
  const layout::Rect& r = c.place;
  return MakeControl(parent, id, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDHORZ, 0, r.left, r.top,
                     r.width, r.height);
}

// The times box: a line wider than the box wraps (no horizontal scrolling); the vertical
// scroll bar is always there; Enter starts a new line; no length limit. Tab into it keeps
// the caret where it was and selects nothing, so typing never replaces the whole list.
HWND MakeMemo(HWND parent, int id, const layout::Control& c) {
  HWND memo = MakeControl(
      parent, id, L"EDIT", Wide(c.text),
      WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
      WS_EX_CLIENTEDGE, c.place.left, c.place.top, c.place.width, c.place.height);
  ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
  KeepCaretOnFocus(memo);
  return memo;
}

HWND MakeEdit(HWND parent, int id, const layout::Control& c) {
  HWND edit =
      MakeControl(parent, id, L"EDIT", Wide(c.text), WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                  WS_EX_CLIENTEDGE, c.place.left, c.place.top, c.place.width, c.place.height);
  ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);  // no length limit
  return edit;
}

HWND MakeCheckBox(HWND parent, int id, const layout::Control& c) {
  const DWORD visible = c.expert ? 0 : WS_VISIBLE;
  HWND box =
      MakeControl(parent, id, L"BUTTON", Wide(c.text), visible | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
                  c.place.left, c.place.top, c.place.width, c.place.height);
  if (c.checked) ::SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  return box;
}

HWND MakeDescribed(HWND parent, const layout::Control& c) {
  const int id = TForm1::ControlId(c.name);
  switch (c.kind) {
    case layout::Kind::kListBox:
      return MakeList(parent, id, c);
    case layout::Kind::kButton:
      return MakeButton(parent, id, c);
    case layout::Kind::kLabel:
      return MakeLabel(parent, id, c);
    case layout::Kind::kMemo:
      return MakeMemo(parent, id, c);
    case layout::Kind::kEdit:
      return MakeEdit(parent, id, c);
    case layout::Kind::kBevel:
      return MakeBevel(parent, id, c);
    case layout::Kind::kCheckBox:
      return MakeCheckBox(parent, id, c);
    case layout::Kind::kOpenDialog:
      break;  // no control: ChooseFiles() opens the system's dialog
  }
  return nullptr;
}

// The open dialog's filter: its name, then its patterns, each ending with a NUL.
std::wstring DialogFilter() {
  const layout::Control& dialog = *layout::Find(layout::kMainForm, "OpenDialog1");
  std::wstring filter = Wide(dialog.text);
  filter += L'\0';
  filter += Wide(layout::kFitPatterns);
  filter += L'\0';
  return filter;
}

}  // namespace

int TForm1::ControlId(std::string_view name) {
  const int place = layout::PlaceOnForm(layout::kMainForm, name);
  return place < 0 ? 0 : kFirstControlId + place;
}

TForm1::TForm1(HINSTANCE instance) {
  const layout::Form& form = layout::kMainForm;
  RegisterFormClass(instance, kClassName, &TForm1::Proc);
  hwnd_ = CreateForm(instance, kClassName, Wide(form.title).c_str(), form.client_width,
                     form.client_height, nullptr, this);
  dpi_ = DpiOf(hwnd_);
  MakeControls();
  LayOutControls();
  MakeMenu();
  MakeTips();
  // Files and folders dragged from the shell may be dropped on the window; those dropped on
  // a list go into it (WM_DROPFILES).
  ::DragAcceptFiles(hwnd_, TRUE);
  AddForm(hwnd_);
  taskbar_ = SystemTaskbarProgress(hwnd_);
}

TForm1::~TForm1() {
  if (hwnd_ != nullptr) {
    RemoveForm(hwnd_);
    HWND hwnd = hwnd_;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    ::DestroyWindow(hwnd);
  }
}

HWND TForm1::Made(std::string_view name) const { return ::GetDlgItem(hwnd_, ControlId(name)); }

void TForm1::MakeControls() {
  // Made in keyboard order, which is the order the dialog keyboard follows; the controls
  // that take no focus come after them.
  for (const layout::Control* c : layout::CreationOrder(layout::kMainForm)) {
    MakeDescribed(hwnd_, *c);
  }
  ListBox1 = Made("ListBox1");
  Button1 = Made("Button1");
  Button2 = Made("Button2");
  Label1 = Made("Label1");
  ListBox2 = Made("ListBox2");
  Button3 = Made("Button3");
  Memo1 = Made("Memo1");
  Label2 = Made("Label2");
  Button4 = Made("Button4");
  Label3 = Made("Label3");
  Edit1 = Made("Edit1");
  Label4 = Made("Label4");
  Bevel1 = Made("Bevel1");
  Label5 = Made("Label5");
  Bevel2 = Made("Bevel2");
  CheckBox1 = Made("CheckBox1");
  Button5 = Made("Button5");
  Button6 = Made("Button6");
  Button7 = Made("Button7");
  Button8 = Made("Button8");
}

void TForm1::LayOutControls() {
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (layout::OnForm(c.kind)) LayOut(Made(c.name), c, dpi_);
  }
  KeepStatusLineInItsRoom();
  if (tips_ != nullptr) {
    ::SendMessageW(tips_, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(dpi_)), FALSE);
    ::SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, layout::Scaled(600, dpi_));
  }
}

void TForm1::KeepStatusLineInItsRoom() {
  RECT r;
  ::GetWindowRect(Label1, &r);
  ::MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  const int room = layout::Scaled(kStatusRightEdge, dpi_) - r.left;
  if (r.right - r.left <= room) return;
  ::SetWindowPos(Label1, nullptr, 0, 0, room, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(Label1, nullptr, TRUE);
}

void TForm1::DrawStatusLine(const DRAWITEMSTRUCT& item) const {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
  const HGDIOBJ old_font =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(Label1, WM_GETFONT, 0, 0)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  const int room = r.right - r.left;
  const std::wstring shown = Wide(ElidePathInMiddle(ControlText(Label1), [&](const std::string& s) {
    const std::wstring wide = Wide(s);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return size.cx <= room;
  }));
  ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old_font);
}

void TForm1::MakeTips() {
  ::INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&classes);
  tips_ = ::CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE)), nullptr);
  if (tips_ == nullptr) return;  // no tooltips: the window works as well without
  ::SendMessageW(tips_, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(dpi_)), FALSE);
  ::SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, layout::Scaled(600, dpi_));
  // The background, with the labels and separators that let the mouse through to it; the
  // status line, which takes the mouse, has a tool of its own.
  for (HWND tool : {hwnd_, Label1}) {
    std::wstring text = TipText(kMenuHintText);
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = hwnd_;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text.data();
    ::SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
}

std::string TForm1::TipOf(HWND tool) const {
  if (tips_ == nullptr) return {};
  std::wstring text(4096, L'\0');
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = text.data();
  if (!::SendMessageW(tips_, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info))) return {};
  ::SendMessageW(tips_, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
  text.resize(wcslen(text.c_str()));
  std::wstring plain;
  for (wchar_t ch : text)
    if (ch != L'\r') plain += ch;
  return Utf8(plain);
}

void TForm1::SetStatusTip(const std::string& tip) {
  if (tips_ == nullptr) return;
  std::wstring text = TipText(tip);
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<UINT_PTR>(Label1);
  info.lpszText = text.data();
  ::SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

void TForm1::Dropped(HDROP drop) {
  POINT at{};
  ::DragQueryPoint(drop, &at);
  std::vector<std::string> paths;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(static_cast<size_t>(::DragQueryFileW(drop, i, nullptr, 0)) + 1, L'\0');
    name.resize(::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    paths.push_back(Utf8(name));
  }
  ::DragFinish(drop);
  const HWND under = ::ChildWindowFromPointEx(hwnd_, at, CWP_SKIPINVISIBLE);
  if (form_ == nullptr || paths.empty()) return;
  if (under == ListBox1) form_->DropOnList(FormList::kBias, paths);
  if (under == ListBox2) form_->DropOnList(FormList::kDarks, paths);
}

void TForm1::Show(int show_command) {
  CenterOnScreen(hwnd_);
  ::ShowWindow(hwnd_, show_command);
  ::UpdateWindow(hwnd_);
  ::SetFocus(ListBox1);
  focus_ = ListBox1;
}

int TForm1::RunMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got < 0) return 1;
    HandleMessage(msg);
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETMINMAXINFO) {  // also while the window is being made and sized
    LiftSizeLimit(lparam);
    return 0;
  }
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ != hwnd) {
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (HandleMenu(message, wparam, lparam)) return 0;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0) Clicked(LOWORD(wparam));
      return 0;  // the dialog keyboard's OK and Cancel commands do nothing
    case WM_CLOSE:
      if (form_ == nullptr || form_->OnCloseRequest()) {
        RemoveForm(hwnd_);
        ::DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      ::PostQuitMessage(0);  // the main window is closed: the program ends
      return 0;
    case WM_DRAWITEM:
      if (reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)->hwndItem == Label1) {
        DrawStatusLine(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_DROPFILES:
      Dropped(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_NEXTDLGCTL:  // Tab in a multi-line edit box
      MoveFocus(hwnd_, wparam, lparam);
      return 0;
    case WM_ACTIVATE:
      // The keyboard focus comes back to the control that had it when the window was left.
      if (KeepFocus(hwnd_, wparam, focus_, nullptr)) return 0;
      break;
    case WM_DPICHANGED:  // moved to a monitor of another scale, or the scale changed
      dpi_ = FollowDpiChange(hwnd_, wparam, lparam, layout::kMainForm);
      LayOutControls();
      return 0;
    default:
      if (message != 0 && message == TaskbarButtonCreatedMessage()) {
        // The shell made the button (again, after a restart): it shows the bar again.
        if (taskbar_ != nullptr && taskbar_state_ != TaskbarProgress::State::kNone) {
          taskbar_->Show(taskbar_state_, taskbar_done_);
        }
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TForm1::Clicked(int id) {
  if (form_ == nullptr) return;
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (c.click != nullptr && ControlId(c.name) == id) {
      (form_->*c.click)();
      return;
    }
  }
}

std::vector<std::string> TForm1::ListItems(FormList list) const {
  HWND box = List(list);
  const int count = static_cast<int>(::SendMessageW(box, LB_GETCOUNT, 0, 0));
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const LRESULT length = ::SendMessageW(box, LB_GETTEXTLEN, i, 0);
    std::wstring item(static_cast<size_t>(length) + 1, L'\0');
    item.resize(static_cast<size_t>(
        ::SendMessageW(box, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
    items.push_back(Utf8(item));
  }
  return items;
}

void TForm1::SetListItems(FormList list, const std::vector<std::string>& items) {
  HWND box = List(list);
  ::SendMessageW(box, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(box, LB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) {
    ::SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  }
  ::SendMessageW(box, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(box, nullptr, TRUE);
}

std::string TForm1::MemoText() const { return FromControlBreaks(ControlText(Memo1)); }

void TForm1::SetMemoText(const std::string& text) {
  // The box holds up to its limit (set to the largest the system allows); a text it cannot
  // take is refused whole.
  const std::wstring wide = Wide(ToControlBreaks(text));
  const auto limit = static_cast<size_t>(::SendMessageW(Memo1, EM_GETLIMITTEXT, 0, 0));
  if (wide.size() > limit || !::SetWindowTextW(Memo1, wide.c_str())) throw EMemoCapacity();
}

std::string TForm1::EditText() const { return ControlText(Edit1); }

bool TForm1::CheckBoxChecked() const {
  return ::SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::vector<HWND> TForm1::ExpertControls() const {
  std::vector<HWND> controls;
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (c.expert) controls.push_back(Made(c.name));
  }
  return controls;
}

void TForm1::ShowExpertControls() {
  for (HWND control : ExpertControls()) ::ShowWindow(control, SW_SHOWNA);
}

void TForm1::SetStatusText(const std::string& text) {
  // The label is sized to its text when the window is next let to paint: measuring each of
  // the thousands of texts of a run that are never drawn would cost for nothing.
  SetControlText(Label1, text);
  status_unfitted_ = true;
}

void TForm1::SetProgress(double done) {
  ShowTaskbarProgress(TaskbarProgress::State::kNormal, done);
}

void TForm1::ShowTaskbarProgress(TaskbarProgress::State state, double done) {
  if (state == taskbar_state_ && done == taskbar_done_) return;
  taskbar_state_ = state;
  taskbar_done_ = done;
  if (taskbar_ != nullptr) taskbar_->Show(state, done);
}

void TForm1::FitStatusLine() {
  if (!status_unfitted_) return;
  status_unfitted_ = false;
  FitLabelToText(Label1);  // grows to the right, up to its room: a longer path is shortened
  KeepStatusLineInItsRoom();
}

void TForm1::ProcessEvents() {
  FitStatusLine();
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {  // for the main loop, once the command has ended
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    HandleMessage(msg);
  }
}

std::vector<HWND> TForm1::LockedControls() const {
  std::vector<HWND> controls;
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (c.locked) controls.push_back(Made(c.name));
  }
  return controls;
}

void TForm1::LockInputs(bool locked) {
  if (locked) {
    HWND focus = ::GetFocus();
    locked_focus_ = focus != nullptr && ::IsChild(hwnd_, focus) ? focus : nullptr;
    for (HWND control : LockedControls()) ::EnableWindow(control, FALSE);
    // The keyboard goes to the window itself meanwhile, not to a disabled control.
    if (::GetActiveWindow() == hwnd_) ::SetFocus(hwnd_);
    return;
  }
  for (HWND control : LockedControls()) ::EnableWindow(control, TRUE);
  FitStatusLine();
  ShowTaskbarProgress(TaskbarProgress::State::kNone, 0);  // the command has ended
  HWND focus = locked_focus_;
  locked_focus_ = nullptr;
  if (focus != nullptr && ::IsWindowVisible(focus) && ::IsWindowEnabled(focus)) {
    focus_ = focus;
    if (::GetActiveWindow() == hwnd_) ::SetFocus(focus);
  }
}

std::vector<std::string> TForm1::ChooseFiles() {
  // One filter entry; several names at once; the read-only box hidden; resizable; names of
  // missing files taken as typed. The file-name field offers the first name of the last
  // choice.
  static const std::wstring filter = DialogFilter();
  std::wstring buffer(kDialogBufferChars, L'\0');
  last_choice_.copy(buffer.data(), std::min(last_choice_.size(), buffer.size() - 2));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = BoxOwner();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.Flags =
      OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&ofn)) return {};  // cancelled, or the dialog failed

  // One name: the full path. Several: the folder, then each name, each ending with a NUL.
  std::vector<std::wstring> parts;
  for (const wchar_t* p = buffer.c_str(); *p != L'\0'; p += wcslen(p) + 1) parts.emplace_back(p);
  std::vector<std::string> names;
  if (parts.size() == 1) {
    names.push_back(Utf8(parts[0]));
  } else if (parts.size() > 1) {
    std::wstring folder = parts[0];
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (size_t i = 1; i < parts.size(); ++i) names.push_back(Utf8(folder + parts[i]));
  }
  if (!names.empty()) last_choice_ = Wide(names.front());
  return names;
}

void TForm1::ShowReport(const std::vector<std::string>& lines) {
  FitStatusLine();
  // The command stopped on findings: the button turns red while the report waits for the
  // user (and clears when the command ends).
  ShowTaskbarProgress(TaskbarProgress::State::kError, taskbar_done_);
  ::UpdateWindow(hwnd_);  // the last status text is on screen before the report covers it
  if (report_ != nullptr) report_->ShowReport(lines);
}

HWND TForm1::BoxOwner() const {
  return hwnd_ != nullptr && ::IsWindowVisible(hwnd_) ? hwnd_ : nullptr;
}

void TForm1::ShowError(const std::string& caption, const std::string& text) {
  ::MessageBoxW(BoxOwner(), Wide(text).c_str(), Wide(caption).c_str(),
                MB_OK | MB_ICONSTOP | (BoxOwner() == nullptr ? MB_TASKMODAL : 0));
}

bool TForm1::AskQuitWithoutSettings(const std::string& caption, const std::string& text) {
  g_quit_text = Wide(kQuitButton);
  g_stay_text = Wide(kStayButton);
  g_box_hook = ::SetWindowsHookExW(WH_CBT, &RenameBoxButtons, nullptr, ::GetCurrentThreadId());
  const int answer = ::MessageBoxW(BoxOwner(), Wide(text).c_str(), Wide(caption).c_str(),
                                   MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (g_box_hook != nullptr) {
    ::UnhookWindowsHookEx(g_box_hook);
    g_box_hook = nullptr;
  }
  return answer == IDOK;
}

void TForm1::CloseWindow() {
  if (hwnd_ != nullptr) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace calibrella::win32
