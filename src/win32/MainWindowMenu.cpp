// The main window's menu on Windows (win32/MainMenu.h) as TForm1 uses it: where a context
// menu request opens it, how its choices reach MainForm, and what the window hands the
// system for the menu's commands (the shell's "open", the folder dialog).
#include "win32/MainWindow.h"

// After windows.h (which MainWindow.h brings), which they need.
#include <shellapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include "platform/Errors.h"
#include "win32/WinText.h"

namespace calibrella::win32 {

bool OpenWithShell(HWND owner, const std::wstring& path) {
  const HINSTANCE done =
      ::ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(done) > 32;
}

namespace {

// COM for the folder dialog, on this thread for as long as the object lives.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (ok_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

template <class T>
void Release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

}  // namespace

std::wstring DialogStartFolder(const std::wstring& start) {
  std::wstring folder = start;
  const auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  for (;;) {
    // A drive's root keeps its separator; other folders lose theirs, as the shell parses
    // them.
    while (folder.size() > 3 && is_separator(folder.back())) folder.pop_back();
    if (folder.empty()) return folder;
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return folder;
    size_t cut = folder.size();
    while (cut > 0 && !is_separator(folder[cut - 1])) --cut;
    if (cut == 0 || cut == folder.size()) return std::wstring();  // no folder above it
    folder.resize(cut);
  }
}

std::wstring ChooseFolderDialog(HWND owner, const std::wstring& title, const std::wstring& start) {
  ComScope com;
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
    throw Exception("No se puede abrir el di\xC3\xA1logo de carpetas");
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  // The folder it was asked to open in, or the nearest one above it that is there (the
  // files folder of a first start, or a folder since removed): a name the shell cannot find
  // would leave the dialog on the Desktop.
  IShellItem* folder = nullptr;
  const std::wstring place = DialogStartFolder(start);
  if (!place.empty() &&
      SUCCEEDED(::SHCreateItemFromParsingName(place.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
    dialog->SetFolder(folder);
  }
  Release(folder);
  std::wstring chosen;
  if (SUCCEEDED(dialog->Show(owner))) {
    IShellItem* result = nullptr;
    PWSTR path = nullptr;
    if (SUCCEEDED(dialog->GetResult(&result)) &&
        SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      chosen = path;
    }
    ::CoTaskMemFree(path);
    Release(result);
  }
  Release(dialog);
  return chosen;
}

void TForm1::MakeMenu() {
  menu_ = std::make_unique<TMainMenu>(hwnd_);
  opener_ = &OpenWithShell;
  chooser_ = &ChooseFolderDialog;
}

bool TForm1::HandleMenu(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CONTEXTMENU: {
      // A right click on the background or on a control without a menu of its own, at the
      // mouse; from the keyboard (-1, -1), at the middle of the focused control.
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (at.x == -1 && at.y == -1) {
        HWND from = reinterpret_cast<HWND>(wparam);
        RECT r{};
        if (from != nullptr && from != hwnd_ && ::IsChild(hwnd_, from)) {
          ::GetWindowRect(from, &r);
          at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        } else {
          at = {0, 0};
          ::ClientToScreen(hwnd_, &at);
        }
      }
      menu_->Open(at);
      return true;
    }
    case WM_INITMENUPOPUP:
      // The popup, or the system menu (its own items are left to the system).
      TMainMenu::Refresh(reinterpret_cast<HMENU>(wparam), form_);
      return false;
    case WM_COMMAND:
      if (lparam == 0 && HIWORD(wparam) == 0) {
        if (const menu::Item* item = TMainMenu::ItemOf(LOWORD(wparam))) {
          if (form_ != nullptr) form_->MenuChoose(*item);
          return true;
        }
      }
      return false;
    case WM_SYSCOMMAND:
      if (const menu::Item* item = TMainMenu::ItemOf(static_cast<UINT>(wparam & 0xFFF0))) {
        if (form_ != nullptr) form_->MenuChoose(*item);
        return true;
      }
      return false;
    default:
      return false;
  }
}

std::string TForm1::ChooseFolder(const std::string& title, const std::string& start) {
  if (!chooser_) return {};
  return Utf8(chooser_(BoxOwner(), Wide(title), Wide(start)));
}

void TForm1::OpenInSystem(const std::string& path) {
  if (!opener_ || !opener_(BoxOwner(), Wide(path)))
    throw Exception("Windows no puede abrir " + path);
}

}  // namespace calibrella::win32
