// The main window's menu on Windows, drawn from its description (ui/FormMenu.h): a popup
// menu for a right click on the window's background, the keyboard's menu key and
// Shift+F10, and the same items added at the foot of the window's system menu. Each item's
// command identifier follows from its place in the description; the popup's choice comes
// back as WM_COMMAND, the system menu's as WM_SYSCOMMAND, and both go to
// MainForm::MenuChoose. MainForm says, as either menu opens (WM_INITMENUPOPUP), which items
// are enabled and checked.
#pragma once

#include <windows.h>

#include "ui/FormMenu.h"
#include "ui/MainForm.h"

namespace calibrella::win32 {

class TMainMenu {
 public:
  // The command identifier of the first item; the next ones follow 16 apart, since the
  // system menu keeps the low four bits of its commands for itself (below 0xF000, the
  // system's own).
  static constexpr UINT kFirstCommand = 0x1000;
  static constexpr UINT kCommandStep = 0x10;
  // The identifier of an item of the description; 0 for a separator.
  static UINT CommandId(const menu::Item& item);
  // The item of a WM_COMMAND or WM_SYSCOMMAND identifier, or nullptr.
  static const menu::Item* ItemOf(UINT command);

  // Makes the popup menu and adds the items to the window's system menu.
  explicit TMainMenu(HWND form);
  ~TMainMenu();
  TMainMenu(const TMainMenu&) = delete;
  TMainMenu& operator=(const TMainMenu&) = delete;

  HMENU Popup() const { return popup_; }
  // Opens the popup at a screen point, owned by the form; returns once it closed (the
  // choice arrives as WM_COMMAND).
  void Open(POINT at) const;
  // Sets the described items of `menu` (the popup or the system menu) enabled and checked
  // as `form` says now.
  static void Refresh(HMENU menu, const MainForm* form);

 private:
  HWND form_;
  HMENU popup_;
};

// The message loop's part of the menu: the menu key and Shift+F10 become a context menu
// request of the focused control (an edit box shows its own menu, the others pass it to
// the window). True when `msg` was such a key, and is used up.
bool HandleMenuKey(const MSG& msg);

// The shell's "open" of a folder (in the file manager) or of a file (in the program that
// opens its kind, the default browser for a page); false when the shell could not.
bool OpenWithShell(HWND owner, const std::wstring& path);
// The folder the folder dialog opens in when asked for `start`: `start` without the
// separator at its end (a drive's root keeps it), or the nearest folder above it that
// exists; empty when none does.
std::wstring DialogStartFolder(const std::wstring& start);
// The system's folder dialog, titled, opening in `start` (DialogStartFolder): the chosen folder, or
// empty when cancelled. Raises a failure when the dialog cannot be made.
std::wstring ChooseFolderDialog(HWND owner, const std::wstring& title, const std::wstring& start);

}  // namespace calibrella::win32
