#include "win32/WinForms.h"

#include <algorithm>
#include <vector>

#include "win32/MainMenu.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

namespace {

constexpr int kFontPixels = 11;  // 8 points at 96 dots per inch
constexpr int kIconResource = 1;

struct Form {
  HWND hwnd;
  bool enter_clicks;
};
std::vector<Form>& Forms() {
  static std::vector<Form> forms;
  return forms;
}

HFONT MakeFont(const wchar_t* face, BYTE charset) {
  LOGFONTW font{};
  font.lfHeight = -kFontPixels;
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
  const LONG_PTR type = ::GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

const Form* FormOf(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  HWND root = ::GetAncestor(hwnd, GA_ROOT);
  for (const Form& form : Forms())
    if (form.hwnd == root) return &form;
  return nullptr;
}

}  // namespace

void RegisterFormClass(HINSTANCE instance, const wchar_t* class_name, WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, class_name, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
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

HWND CreateForm(HINSTANCE instance, const wchar_t* class_name, const std::wstring& title, int width,
                int height, HWND owner, void* self) {
  RECT frame{0, 0, width, height};
  ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  HWND hwnd = ::CreateWindowExW(0, class_name, title.c_str(), kFormStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                owner, nullptr, instance, self);
  if (hwnd == nullptr) return nullptr;
  // The frame of the running system may differ from what the calculation assumed (a menu
  // bar never applies here, but title bar heights do): correct by what the client area is.
  RECT client;
  ::GetClientRect(hwnd, &client);
  const int dx = width - (client.right - client.left);
  const int dy = height - (client.bottom - client.top);
  if (dx != 0 || dy != 0) {
    RECT window;
    ::GetWindowRect(hwnd, &window);
    ::SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left + dx,
                   window.bottom - window.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return hwnd;
}

void CenterOnScreen(HWND form) {
  RECT area;
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  RECT window;
  ::GetWindowRect(form, &window);
  const int w = window.right - window.left;
  const int h = window.bottom - window.top;
  const int x = area.left + (area.right - area.left - w) / 2;
  const int y = area.top + (area.bottom - area.top - h) / 2;
  ::SetWindowPos(form, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT FormFont() {
  static HFONT font = MakeFont(L"MS Sans Serif", DEFAULT_CHARSET);
  return font;
}

HFONT CreditFont() {
  // Where the system lacks the face (Wine), its font mapper puts a near one in its place.
  static HFONT font = MakeFont(L"Comic Sans MS", ANSI_CHARSET);
  return font;
}

HWND MakeControl(HWND parent, int id, const wchar_t* control_class, const std::wstring& text,
                 DWORD style, DWORD ex_style, int left, int top, int width, int height,
                 HFONT font) {
  HWND hwnd = ::CreateWindowExW(
      ex_style, control_class, text.c_str(), WS_CHILD | style, left, top, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

int TextWidth(HWND control, const std::wstring& text) {
  if (text.empty()) return 1;
  HDC dc = ::GetDC(control);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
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
  text.resize(static_cast<size_t>(::GetWindowTextW(label, text.data(), length + 1)));
  RECT rect;
  ::GetWindowRect(label, &rect);
  const int width = TextWidth(label, text);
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

void MoveFocus(HWND form, WPARAM wparam, LPARAM lparam) {
  HWND next = LOWORD(lparam) != 0
                  ? reinterpret_cast<HWND>(wparam)
                  : ::GetNextDlgTabItem(form, ::GetFocus(), wparam != 0 ? TRUE : FALSE);
  if (next == nullptr) return;
  ::SetFocus(next);
  if (::SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
    ::SendMessageW(next, EM_SETSEL, 0, -1);
  }
}

bool KeepFocus(HWND form, WPARAM wparam, HWND& focus, HWND fallback) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    HWND now = ::GetFocus();
    if (now != nullptr && ::IsChild(form, now)) focus = now;
    return false;
  }
  HWND next =
      focus != nullptr && ::IsWindowVisible(focus) && ::IsWindowEnabled(focus) ? focus : fallback;
  if (next == nullptr) return false;
  ::SetFocus(next);
  return true;
}

void AddForm(HWND form, bool enter_clicks) { Forms().push_back({form, enter_clicks}); }

void RemoveForm(HWND form) {
  auto& forms = Forms();
  forms.erase(
      std::remove_if(forms.begin(), forms.end(), [form](const Form& f) { return f.hwnd == form; }),
      forms.end());
}

void HandleMessage(MSG& msg) {
  if (const Form* form = FormOf(msg.hwnd)) {
    // The menu key and Shift+F10: the focused control's menu, or its window's.
    if (HandleMenuKey(msg)) return;
    const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR;
    // Escape: a multi-line edit box would close its form, the dialog keyboard would send
    // a cancel command. Neither window has a cancel button.
    if (key && msg.wParam == VK_ESCAPE) return;
    if (form->enter_clicks && key && msg.wParam == VK_RETURN && IsPushButton(msg.hwnd)) {
      // Enter clicks the focused button, as Space does.
      if (msg.message == WM_KEYDOWN && ::IsWindowEnabled(msg.hwnd)) {
        ::SendMessageW(form->hwnd, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(msg.hwnd), BN_CLICKED),
                       reinterpret_cast<LPARAM>(msg.hwnd));
      }
      return;
    }
    if (::IsDialogMessageW(form->hwnd, &msg)) return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

}  // namespace calibrella::win32
