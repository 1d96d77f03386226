#include "win32/MainMenu.h"

#include <iterator>

#include "win32/WinText.h"

namespace calibrella::win32 {

namespace {

void AddItems(HMENU menu) {
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind == menu::Kind::kSeparator) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      ::AppendMenuW(menu, MF_STRING, TMainMenu::CommandId(item), Wide(item.text).c_str());
    }
  }
}

}  // namespace

UINT TMainMenu::CommandId(const menu::Item& item) {
  if (item.kind == menu::Kind::kSeparator) return 0;
  return kFirstCommand + kCommandStep * static_cast<UINT>(&item - menu::MainMenu().data());
}

const menu::Item* TMainMenu::ItemOf(UINT command) {
  for (const menu::Item& item : menu::MainMenu())
    if (item.kind != menu::Kind::kSeparator && CommandId(item) == command) return &item;
  return nullptr;
}

TMainMenu::TMainMenu(HWND form) : form_(form), popup_(::CreatePopupMenu()) {
  AddItems(popup_);
  if (HMENU system = ::GetSystemMenu(form, FALSE)) {
    ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AddItems(system);
  }
}

TMainMenu::~TMainMenu() { ::DestroyMenu(popup_); }

void TMainMenu::Open(POINT at) const {
  // The menu closes when the user clicks elsewhere only while its owner is in front.
  ::SetForegroundWindow(form_);
  ::TrackPopupMenuEx(popup_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, form_,
                     nullptr);
  ::PostMessageW(form_, WM_NULL, 0, 0);
}

void TMainMenu::Refresh(HMENU menu, const MainForm* form) {
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind == menu::Kind::kSeparator) continue;
    const UINT id = CommandId(item);
    const bool enabled = form != nullptr && form->MenuEnabled(item);
    const bool checked = form != nullptr && form->MenuChecked(item);
    ::EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    ::CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
}

bool HandleMenuKey(const MSG& msg) {
  const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool shift_f10 =
      (msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP) && msg.wParam == VK_F10 && shift;
  const bool apps = (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && msg.wParam == VK_APPS;
  if (!shift_f10 && !apps) return false;
  // Asked once, as the key goes down; its other half is used up too, so that the system
  // does not open the menu a second time (it does on the menu key's release).
  if (msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN) {
    ::SendMessageW(msg.hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(msg.hwnd),
                   MAKELPARAM(-1, -1));
  }
  return true;
}

}  // namespace calibrella::win32
