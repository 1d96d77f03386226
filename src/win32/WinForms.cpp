/*
 * Gives plain system windows the behaviour of dialog forms: creation at an exact client size,
 * layout and fonts per dpi, and keyboard handling. Forms entered with AddForm are the ones whose
 * messages HandleMessage treats as a dialog's; other windows' messages are only translated and
 * dispatched. Sizes come from the 96-dpi description and are scaled for the monitor's dpi, first
 * in CreateForm and again in FollowDpiChange, while LayOut does the same for one control. The form
 * list and the font caches are shared by the whole process.
 */
#include "win32/WinForms.h"

#include <algorithm>
#include <map>
#include <vector>

#include "win32/MainMenu.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

namespace {

constexpr int kFontPoints = 8;  // 11 pixels at 96 dots per inch
constexpr int kPointsPerInch = 72;
constexpr int kIconResource = 1;

// A function-local static, so the list exists before its first use whatever the order of static
// initialisation.
std::vector<HWND>& Forms() {
  static std::vector<HWND> forms;
  return forms;
}

// Calls of the system that Windows 10 (1607) brought: looked up at run time, so that the
// program still starts on a system without them.
template <class Function>
Function SystemCall(const char* name) {
  // Null when the module or the function is not found, so callers must test the result and keep a
  // fallback.
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

HFONT MakeFont(const wchar_t* face, BYTE charset, int dpi) {
  LOGFONTW font{};
  // Negative, so the font mapper matches the character height rather than the cell height. 8
  // points at 96 dpi give 8 * 96 / 72, rounded to 11 pixels; at 144 dpi they give 16.
  font.lfHeight = -::MulDiv(kFontPoints, dpi, kPointsPerInch);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = charset;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  return ::CreateFontIndirectW(&font);
}

bool IsPushButton(HWND hwnd) {
  wchar_t name[16];
  if (::GetClassNameW(hwnd, name, 16) == 0 || lstrcmpiW(name, L"Button") != 0) return false;
  // Check boxes and group boxes are of class "Button" too; only the type bits of the style tell a
  // push button from them.
  const LONG_PTR type = ::GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// Climbs from a control to its top-level window and gives that only if it is a registered form. A
// system dialog owned by a form is its own root, so it gives null and keeps its own keyboard
// handling.
HWND FormOf(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  HWND root = ::GetAncestor(hwnd, GA_ROOT);
  for (HWND form : Forms())
    if (form == root) return form;
  return nullptr;
}

// The font of `face` for `dpi`, made the first time it is asked for.
HFONT FontFor(std::map<int, HFONT>& made, const wchar_t* face, BYTE charset, int dpi) {
  // The lookup inserts a null entry for a new dpi, which the next line fills through the
  // reference; a failed creation stays null and is tried again. Controls share these handles, so
  // none of them may delete its font.
  HFONT& font = made[dpi];
  if (font == nullptr) font = MakeFont(face, charset, dpi);
  return font;
}

// The edit class's own procedure of a box made with KeepCaretOnFocus, kept with the box.
constexpr wchar_t kEditProcProperty[] = L"Calibrella.EditProc";

// Stands in front of the edit class's procedure, passing messages on and changing only the answer
// to WM_GETDLGCODE.
LRESULT CALLBACK CaretKeepingEdit(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto edit_proc = reinterpret_cast<WNDPROC>(::GetPropW(hwnd, kEditProcProperty));
  if (edit_proc == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  // The last message a window gets: the procedure is put back and the property removed here, while
  // the local copy of the pointer still serves the call below.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc));
    ::RemovePropW(hwnd, kEditProcProperty);
  }
  const LRESULT result = ::CallWindowProcW(edit_proc, hwnd, message, wparam, lparam);
  // Dialog keyboard handling selects the whole text of a control that reports DLGC_HASSETSEL.
  // Without that bit, Tab leaves caret and selection alone; the other bits stay as the edit class
  // gave them.
  return message == WM_GETDLGCODE ? result & ~LRESULT{DLGC_HASSETSEL} : result;
}

}  // namespace

void RegisterFormClass(HINSTANCE instance, const wchar_t* class_name, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A second registration of the same name would fail, so later windows of the class use the first
  // one, with its procedure.
  if (::GetClassInfoExW(instance, class_name, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A class background given as a system colour must be the colour's index plus one, so that index
  // 0 is not mistaken for no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = class_name;
  wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             ::GetSystemMetrics(SM_CXICON),
                                             ::GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::RegisterClassExW(&wc);
}

// Takes the client size in 96-dpi units. `self` reaches the window procedure in the creation
// parameters, while CreateWindowExW is still running and before the caller has the handle. Gives
// null when the window could not be made.
HWND CreateForm(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, int width,
                int height, HWND owner, void* self) {
  RECT frame{0, 0, width, height};
  ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  HWND hwnd = ::CreateWindowExW(0, class_name, title.c_str(), kFormStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                owner, nullptr, instance, self);
  if (hwnd == nullptr) return nullptr;
  // The dpi depends on the monitor the window landed on, so it can be asked only now; the size
  // given at creation is provisional.
  const int dpi = DpiOf(hwnd);
  SetClientSize(hwnd, layout::Scaled(width, dpi), layout::Scaled(height, dpi), dpi);
  return hwnd;
}

// Asks the window first, then the screen, then settles for the design dpi, so the result is always
// positive. A null window goes straight to the screen's value.
int DpiOf(HWND window) {
  static const auto dpi_for_window = SystemCall<GetDpiForWindowCall>("GetDpiForWindow");
  if (dpi_for_window != nullptr && window != nullptr) {
    const UINT dpi = dpi_for_window(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : layout::kDesignDpi;
}

// Sizes the window so that its client area is width by height in real pixels, already scaled by
// the caller; `dpi` only serves to reckon the frame. The position stays.
void SetClientSize(HWND hwnd, int width, int height, int dpi) {
  static const auto adjust_for_dpi =
      SystemCall<AdjustWindowRectExForDpiCall>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, width, height};
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (adjust_for_dpi == nullptr ||
      !adjust_for_dpi(&frame, style, FALSE, ex_style, static_cast<UINT>(dpi))) {
    // Starts again from the bare client size, as the failed call gives no promise about what it
    // left in the rectangle.
    frame = RECT{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  }
  ::SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame of the running system may differ from what the calculation assumed (a menu
  // bar never applies here, but title bar heights do): correct by what the client area is.
  RECT client;
  ::GetClientRect(hwnd, &client);
  // If 300 was asked for and the client area came out 296 high, dy is 4 and the window grows by 4.
  const int dx = width - (client.right - client.left);
  const int dy = height - (client.bottom - client.top);
  if (dx != 0 || dy != 0) {
    RECT window;
    ::GetWindowRect(hwnd, &window);
    ::SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left + dx,
                   window.bottom - window.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Answers WM_DPICHANGED: moves the window to the place the system suggests, then corrects its size
// without moving it. The controls are not touched; the caller gets the new dpi to lay them out
// with.
int FollowDpiChange(HWND form, WPARAM wparam, LPARAM lparam, const layout::Form& described) {
  // The message carries the horizontal dpi in the low word and the vertical in the high word; the
  // two are equal.
  const int dpi = HIWORD(wparam);
  const RECT* place = reinterpret_cast<const RECT*>(lparam);
  if (place != nullptr) {
    ::SetWindowPos(form, nullptr, place->left, place->top, place->right - place->left,
                   place->bottom - place->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The suggested size is the old one scaled whole, frame and all; the client area is
  // made exact.
  SetClientSize(form, layout::Scaled(described.client_width, dpi),
                layout::Scaled(described.client_height, dpi), dpi);
  return dpi;
}

// For WM_GETMINMAXINFO. By default the system limits a window to about the size of the desktop,
// which could cut a form scaled for a high dpi.
void LiftSizeLimit(LPARAM minmax) {
  constexpr LONG kLargest = 32767;  // the largest window coordinate
  auto* info = reinterpret_cast<MINMAXINFO*>(minmax);
  info->ptMaxTrackSize = POINT{kLargest, kLargest};
}

void LayOut(HWND control, const layout::Control& c, int dpi) {
  // The font comes first because the label's width is measured below with the font the control
  // reports, and because a new font can reset a list's row height.
  const HFONT font = c.font == layout::Font::kCredit ? CreditFont(dpi) : FormFont(dpi);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (c.kind == layout::Kind::kListBox) {
    ::SendMessageW(control, LB_SETITEMHEIGHT, 0, layout::Scaled(layout::kListItemHeight, dpi));
  }
  const layout::Rect r = layout::Scaled(c.place, dpi);
  ::SetWindowPos(control, nullptr, r.left, r.top, std::max(r.width, 1), r.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Replaces the described width by the text's own; the left edge and the height stay as placed.
  if (c.kind == layout::Kind::kLabel) FitLabelToText(control);
  ::InvalidateRect(control, nullptr, TRUE);
}

// Uses the primary monitor's work area, which leaves out the taskbar, or the whole screen if that
// cannot be had.
void CenterOnScreen(HWND form) {
  RECT area;
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  RECT window;
  ::GetWindowRect(form, &window);
  const int w = window.right - window.left;
  const int h = window.bottom - window.top;
  // In an area 1040 high, a window 400 high starts 320 below the area's top; one larger than the
  // area gets a negative offset and overhangs both sides evenly.
  const int x = area.left + (area.right - area.left - w) / 2;
  const int y = area.top + (area.bottom - area.top - h) / 2;
  ::SetWindowPos(form, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT FormFont(int dpi) {
  static std::map<int, HFONT> fonts;
  return FontFor(fonts, L"MS Sans Serif", DEFAULT_CHARSET, dpi);
}

HFONT CreditFont(int dpi) {
  // Where the system lacks the face (Wine), its font mapper puts a near one in its place.
  static std::map<int, HFONT> fonts;
  return FontFor(fonts, L"Comic Sans MS", ANSI_CHARSET, dpi);
}

HWND MakeControl(HWND parent, int id, const wchar_t* control_class, const std::wstring& text,
                 DWORD style, DWORD ex_style, int left, int top, int width, int height,
                 HFONT font) {
  // For a child window the menu parameter carries the control identifier, which later comes back
  // in WM_COMMAND.
  HWND hwnd = ::CreateWindowExW(
      ex_style, control_class, text.c_str(), WS_CHILD | style, left, top, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

int TextWidth(HWND control, const std::wstring& text) {
  // Never less than 1, here and at the end, so that a label with no text keeps a real width.
  if (text.empty()) return 1;
  HDC dc = ::GetDC(control);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  // A fresh device context holds the system font, so the control's own must be selected for the
  // measure to match what is drawn. The old one is put back before the context is released.
  HGDIOBJ old = ::SelectObject(dc, font != nullptr ? font : FormFont());
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return std::max<int>(1, size.cx);
}

void FitLabelToText(HWND label) {
  const int length = ::GetWindowTextLengthW(label);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The reported length can exceed the real one, so the text is cut to the count actually copied;
  // the extra place in the buffer is for the closing null.
  text.resize(static_cast<size_t>(::GetWindowTextW(label, text.data(), length + 1)));
  RECT rect;
  ::GetWindowRect(label, &rect);
  const int width = TextWidth(label, text);
  // An unchanged width needs no resize or repaint, which spares flicker when the text is set
  // often.
  if (width == rect.right - rect.left) return;
  ::SetWindowPos(label, nullptr, 0, 0, width, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(label, nullptr, TRUE);
}

std::string ControlText(HWND control) {
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), length + 1)));
  return Utf8(text);
}

void SetControlText(HWND control, const std::string& utf8) {
  ::SetWindowTextW(control, Wide(utf8).c_str());
}

// Answers WM_NEXTDLGCTL: with a nonzero low word in lparam, wparam is the control itself;
// otherwise wparam says whether to go back (nonzero) or forward in the tab order.
void MoveFocus(HWND form, WPARAM wparam, LPARAM lparam) {
  HWND next = LOWORD(lparam) != 0
                  ? reinterpret_cast<HWND>(wparam)
                  : ::GetNextDlgTabItem(form, ::GetFocus(), wparam != 0 ? TRUE : FALSE);
  if (next == nullptr) return;
  ::SetFocus(next);
  // Selects the whole text as a dialog would; a box prepared by KeepCaretOnFocus does not report
  // the flag and is left alone.
  if (::SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
    ::SendMessageW(next, EM_SETSEL, 0, -1);
  }
}

// For WM_ACTIVATE: remembers the focused control in `focus` as the form loses activation and gives
// the focus back on its return. True means the focus was set here.
bool KeepFocus(HWND form, WPARAM wparam, HWND& focus, HWND fallback) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    HWND now = ::GetFocus();
    // Focus on the form itself or outside it does not overwrite the control remembered earlier.
    if (now != nullptr && ::IsChild(form, now)) focus = now;
    return false;
  }
  // The remembered control may have been hidden or disabled meanwhile and could not take keys, so
  // the fallback gets the focus then.
  HWND next =
      focus != nullptr && ::IsWindowVisible(focus) && ::IsWindowEnabled(focus) ? focus : fallback;
  if (next == nullptr) return false;
  ::SetFocus(next);
  return true;
}

void KeepCaretOnFocus(HWND edit) {
  // A second pass would store CaretKeepingEdit as the procedure to call, and it would call itself
  // without end.
  if (::GetPropW(edit, kEditProcProperty) != nullptr) return;
  // The property is set before the procedure is swapped, since CaretKeepingEdit needs it from its
  // first message on.
  const LONG_PTR edit_proc = ::GetWindowLongPtrW(edit, GWLP_WNDPROC);
  ::SetPropW(edit, kEditProcProperty, reinterpret_cast<HANDLE>(edit_proc));
  ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CaretKeepingEdit));
}

void AddForm(HWND form) { Forms().push_back(form); }

// Does nothing for a form that is not in the list.
void RemoveForm(HWND form) {
  auto& forms = Forms();
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

// Takes each message from the loop before dispatch. The order matters: the menu key, Escape and
// Enter are dealt with before IsDialogMessageW, which would give them its own meaning.
void HandleMessage(MSG& msg) {
  if (HWND form = FormOf(msg.hwnd)) {
    // The menu key and Shift+F10: the focused control's menu, or its window's.
    if (HandleMenuKey(msg)) return;
    const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR;
    // Escape: a multi-line edit box would close its form, the dialog keyboard would send
    // a cancel command. Neither window has a cancel button.
    if (key && msg.wParam == VK_ESCAPE) return;
    if (key && msg.wParam == VK_RETURN && IsPushButton(msg.hwnd)) {
      // Enter clicks the focused button, as Space does. (Enter in an edit box that takes
      // it, such as the report's text, stays a new line there: no button has the focus.)
      if (msg.message == WM_KEYDOWN && ::IsWindowEnabled(msg.hwnd)) {
        ::SendMessageW(form, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(msg.hwnd), BN_CLICKED),
                       reinterpret_cast<LPARAM>(msg.hwnd));
      }
      // Key-up and character messages of Enter end here too, without a click, so only the key
      // going down acts.
      return;
    }
    // A message it reports as handled has already been dispatched and must not go on to the calls
    // below.
    if (::IsDialogMessageW(form, &msg)) return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

}  // namespace calibrella::win32
