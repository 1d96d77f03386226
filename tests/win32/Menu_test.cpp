// The Windows window's menu: the popup and the system menu drawn from the description,
// opened by a right click on the background, Shift+F10 and the menu key, its items enabled
// by MainForm's rules (none while a command runs), and its commands: the folder and the
// report handed to the shell (a recorder here), the masters and the hot pixels as
// calibrella-cli writes them, the options kept in their own file, a failure in the
// stop-icon box, the system's folder dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CommandSupport.h"
#include "WindowTestSupport.h"
#include "calib/Progress.h"
#include "ui/FormMenu.h"
#include "ui/WindowOptions.h"
#include "win32/MainMenu.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::test {
namespace {

using win32::TMainMenu;

using MenuTest = CommandTest;

// Gives the test a command id by the item's description name. An unknown name is recorded as a
// failure and gives 0; EXPECT is used because ASSERT cannot stand in a function that returns a
// value.
UINT IdOf(const char* name) {
  const menu::Item* item = menu::Find(name);
  EXPECT_NE(item, nullptr) << name;
  return item == nullptr ? 0 : TMainMenu::CommandId(*item);
}

// Returns UTF-8 so that the text compares directly with the description's. The buffer starts
// zeroed, so a position with no text gives an empty string; a text of 256 characters or more would
// be cut.
std::string ItemText(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  ::GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return win32::Utf8(text);
}

bool IsSeparator(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  // Windows refuses the structure unless its size is set before the call. After a refused call
  // fType stays 0 and the item counts as no separator.
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  ::GetMenuItemInfoW(menu, position, TRUE, &info);
  return (info.fType & MFT_SEPARATOR) != 0;
}

// The described items of `menu` from `first` on, as the description has them.
void ExpectDescribedItems(HMENU menu, UINT first) {
  // The described items must be the last of the menu, with nothing after them. This ASSERT leaves
  // only the helper, and the calling test goes on.
  ASSERT_EQ(static_cast<size_t>(::GetMenuItemCount(menu)), first + std::size(menu::kMainMenu));
  for (size_t i = 0; i < std::size(menu::kMainMenu); ++i) {
    const menu::Item& item = menu::kMainMenu[i];
    SCOPED_TRACE(std::string(item.name));
    const UINT at = first + static_cast<UINT>(i);
    EXPECT_EQ(IsSeparator(menu, at), item.kind == menu::Kind::kSeparator);
    // A line has neither a command nor a text of its own, so only its kind is compared.
    if (item.kind == menu::Kind::kSeparator) continue;
    EXPECT_EQ(::GetMenuItemID(menu, static_cast<int>(at)), TMainMenu::CommandId(item));
    EXPECT_EQ(ItemText(menu, at), item.text);
  }
}

// The items a user finds enabled in `menu`, in the description's order.
std::vector<bool> EnabledItems(HMENU menu) {
  // Separators are left out, so the answer holds one flag per command: eight with the present
  // description, the length the tests' expected lists have.
  std::vector<bool> enabled;
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind == menu::Kind::kSeparator) continue;
    // GetMenuState answers with all bits set for a command the menu lacks, so a missing item reads
    // as disabled here.
    enabled.push_back((::GetMenuState(menu, TMainMenu::CommandId(item), MF_BYCOMMAND) &
                       (MF_GRAYED | MF_DISABLED)) == 0);
  }
  return enabled;
}

bool Checked(HMENU menu, const char* name) {
  return (::GetMenuState(menu, IdOf(name), MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// A file's bytes with its "DATE    =" card (when the file was written) blanked.
std::string WithoutDate(std::string bytes) {
  // A FITS header is a row of 80-byte cards, so a card can begin only at a multiple of 80. Bytes
  // with neither mark at such a place come back unchanged.
  for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    // The header ends here. Going further would look for cards in the pixel data and might blank
    // some of it.
    if (bytes.compare(at, 4, "END ") == 0) break;
    // The card is replaced by as many blanks as it had bytes, so every later offset stays the same
    // and the rest can be compared byte by byte.
    if (bytes.compare(at, 9, "DATE    =") == 0) bytes.replace(at, 80, std::string(80, ' '));
  }
  return bytes;
}

// What a watcher saw of an open popup menu: its menu, then it closes it with Escape.
struct MenuSeen {
  // Written on the watcher's thread and polled by the test's thread, hence atomic. Null means that
  // no menu has been seen yet.
  std::atomic<HMENU> menu{nullptr};
};
// The action keeps only the pointer, so the MenuSeen must outlive the watcher that runs it; the
// test declares its records outside the watcher's block.
std::function<void(HWND)> RecordAndEscape(MenuSeen* seen) {
  return [seen](HWND menu_window) {
    // The handle is asked for before Escape is posted, while the popup window still exists to
    // answer. SendMessage crosses to the test's thread, which answers from the menu's own message
    // loop.
    seen->menu = reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    ::PostMessageW(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
  };
}

// A key as the message loop meets it, with Shift held or not.
void Key(HWND to, UINT message, WPARAM key, bool shift) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  // A key message does not say whether Shift is down; code that handles it reads the thread's key
  // state, where the high bit (0x80) means held.
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  ::SetKeyboardState(keys);
  MSG msg{to, message, key, 0, 0, {0, 0}};
  win32::HandleMessage(msg);
  // Shift is let go again, or the keys that follow on this thread would be met as shifted.
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
}

TEST_F(MenuTest, ThePopupAndTheSystemMenuHoldTheDescribedItems) {
  Open();
  ExpectDescribedItems(form_->Menu().Popup(), 0);
  // The system's own items first (Restore, Move, Minimize, Close...), then a line.
  HMENU system = ::GetSystemMenu(form_->Handle(), FALSE);
  const int count = ::GetMenuItemCount(system);
  // Counted back from the end, since the number of the system's own items is not fixed. If there
  // were seven and a line, the described ones would begin at position 8 and the line would stand
  // at 7.
  const UINT first = static_cast<UINT>(count) - static_cast<UINT>(std::size(menu::kMainMenu));
  // Leaves room for at least one item of the system's above the line, and keeps the position first
  // - 1 valid.
  ASSERT_GT(first, 1u);
  EXPECT_TRUE(IsSeparator(system, first - 1));
  ExpectDescribedItems(system, first);
  EXPECT_EQ(::GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  for (const menu::Item& item : menu::MainMenu()) {
    if (item.kind == menu::Kind::kSeparator) continue;
    // Windows uses the low four bits of a WM_SYSCOMMAND id itself, so an id has to be a multiple
    // of 16 to come through masking with 0xFFF0 unchanged.
    EXPECT_EQ(TMainMenu::CommandId(item) & 0xF, 0u);  // the system menu's low bits stay free
    // The system's own commands, such as SC_SIZE and SC_CLOSE, begin at 0xF000; a described id up
    // there could be taken for one of them.
    EXPECT_LT(TMainMenu::CommandId(item), 0xF000u);
    // Compares addresses: the way back from an id must lead to the very entry of the description,
    // not to an equal one.
    EXPECT_EQ(TMainMenu::ItemOf(TMainMenu::CommandId(item)), &item);
  }
}

TEST_F(MenuTest, OpensOnTheBackgroundAndFromTheKeyboard) {
  Open();
  MenuSeen click, shift_f10, apps;
  {
    // #32768 is the window class of Windows menus. The watcher runs one action per popup in the
    // order given, so the three openings below must come in this same order.
    ModalWatcher watcher(
        L"#32768", {RecordAndEscape(&click), RecordAndEscape(&shift_f10), RecordAndEscape(&apps)});
    // A right click between "Proceso" and the credit line.
    ::PostMessageW(form_->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(300, 420));
    // The first menu has to be seen before the keys are sent, or its action could be spent on a
    // menu opened from the keyboard.
    PumpUntil([&] { return click.menu != nullptr; }, 10000);
    ::SetFocus(form_->ListBox1);
    Key(form_->ListBox1, WM_SYSKEYDOWN, VK_F10, true);
    Key(form_->ListBox1, WM_SYSKEYUP, VK_F10, true);
    ::SetFocus(form_->Button2);
    Key(form_->Button2, WM_KEYDOWN, VK_APPS, false);
    Key(form_->Button2, WM_KEYUP, VK_APPS, false);
    // The wait also ends when its ten seconds are up, so the next line checks that all three menus
    // really came.
    PumpUntil([&] { return watcher.Finished(); }, 10000);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(click.menu.load(), form_->Menu().Popup());
  EXPECT_EQ(shift_f10.menu.load(), form_->Menu().Popup());
  EXPECT_EQ(apps.menu.load(), form_->Menu().Popup());
  EXPECT_TRUE(opened_.empty());
  // Windows may keep a hidden menu window, so finding one is no failure; only a visible one would
  // mean that a menu stayed open.
  EXPECT_FALSE(::IsWindow(::FindWindowW(L"#32768", nullptr)) &&
               ::IsWindowVisible(::FindWindowW(L"#32768", nullptr)));
}

TEST_F(MenuTest, AnItemChosenInThePopupRuns) {
  Open();
  {
    // A freshly opened popup has no item selected, so one Down reaches the first item and Enter
    // chooses it.
    ModalWatcher watcher(L"#32768", {[](HWND menu_window) {
                           // The first item: "Abrir la carpeta de los darks".
                           ::PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
                           ::PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
                         }});
    ::PostMessageW(form_->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(300, 420));
    PumpUntil([&] { return !opened_.empty(); }, 10000);
  }
  EXPECT_EQ(opened_, std::vector<std::string>{Folder()});
  EXPECT_EQ(TextOf(form_->Label1), "Carpeta de los darks: " + Folder());
}

TEST_F(MenuTest, ItemsFollowTheRulesAndNoneWhileARunGoesOn) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  HMENU popup = form_->Menu().Popup();
  ::SendMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  // Open the folder, the report, the masters, the check against real darks, the camera's
  // model, the darks for lights, the two options.
  EXPECT_EQ(EnabledItems(popup),
            (std::vector<bool>{true, false, false, false, true, false, true, true}));
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  // Posted before the click: the menu opens while the run goes on.
  ::PostMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  // The click runs the whole command, and the message posted above is handled while the run lets
  // messages through.
  Click(form_->Button2);
  EXPECT_EQ(TextOf(form_->Label1), kFinishedText);
  // The run is over, yet the items still read as disabled: their state is the one set by the last
  // WM_INITMENUPOPUP, which came during the run. The next one brings them up to date.
  EXPECT_EQ(EnabledItems(popup), std::vector<bool>(8, false));
  ::SendMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  EXPECT_EQ(EnabledItems(popup),
            (std::vector<bool>{true, true, true, true, true, true, true, true}));
}

TEST_F(MenuTest, ReportMastersAndHotPixelsAsTheCommandLineWritesThem) {
  // The input frames get a folder of their own, so what the window writes into the scratch folder
  // stays apart from them.
  std::filesystem::create_directory(PathOf(File("in")));
  const FrameSet set = WriteFrameSet(File("in/"));
  Open();
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  Click(form_->Button2);
  ASSERT_EQ(TextOf(form_->Label1), kFinishedText);

  // From the system menu: the report beside the dark files, opened.
  ::SendMessageW(form_->Handle(), WM_SYSCOMMAND, IdOf("MenuQualityReport"), 0);
  const std::string page = File("dk_informe.html");
  ASSERT_TRUE(std::filesystem::is_regular_file(PathOf(page)));
  EXPECT_EQ(opened_, std::vector<std::string>{page});
  EXPECT_EQ(TextOf(form_->Label1), "Informe de calidad: " + page);
  EXPECT_NE(ReadBytes(page).find("dark_9.fit"), std::string::npos);

  // From the popup: the masters into the chosen folder.
  std::filesystem::create_directory(PathOf(File("masters")));
  // The recorder's answer to the folder question. It has no final backslash, while the window's
  // message below ends in one.
  chosen_folder_ = Backslashed(File("masters"));
  ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuSaveMasters"), 0);
  ASSERT_EQ(folder_questions_.size(), 1u);
  EXPECT_EQ(folder_questions_[0].first, "Guardar masters y p\xC3\xADxeles calientes");
  EXPECT_EQ(folder_questions_[0].second, Folder());
  EXPECT_EQ(TextOf(form_->Label1),
            "Masters y p\xC3\xADxeles calientes guardados en " + chosen_folder_ + "\\");

  // The same inputs through calibrella-cli.
  std::filesystem::create_directory(PathOf(File("cli")));
  std::wstring command = L"\"" + WindowsPath(CALIBRELLA_CLI_EXE) + L"\" --bias";
  for (const std::string& name : set.bias) command += L" " + Quoted(name);
  command += L" --dark";
  for (const std::string& name : set.darks) command += L" " + Quoted(name);
  // The command line writes its darks, masters and hot pixels into "cli", so it cannot overwrite
  // the window's files that it is compared with.
  command += L" --name dk --out " + Quoted(File("cli")) + L" --masters " + Quoted(File("cli")) +
             L" --hot-pixels " + Quoted(File("cli/hot_pixels.lst"));
  ASSERT_EQ(RunProgram(command), 0u);
  for (const char* name :
       {"bias_master.fit", "thermal_master.fit", "hot_pixels.lst", "hot_pixels_mask.fit"}) {
    SCOPED_TRACE(name);
    const std::string ours = ReadBytes(File(std::string("masters/") + name));
    // Two empty results would compare equal, so an empty file has to be ruled out before the
    // comparison means anything.
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(WithoutDate(ours), WithoutDate(ReadBytes(File(std::string("cli/") + name))));
  }
}

TEST_F(MenuTest, CheckItemsAreKeptInTheirOwnFile) {
  Open();
  HMENU system = ::GetSystemMenu(form_->Handle(), FALSE);
  ::SendMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(system),
                 MAKELPARAM(0, TRUE));
  // The TRUE in the high word of the message's lParam marks the menu as the window's system menu;
  // the popup is announced with 0.
  EXPECT_FALSE(Checked(system, "MenuProvenance"));
  ::SendMessageW(form_->Handle(), WM_SYSCOMMAND, IdOf("MenuRejectOutliers"), 0);
  ::SendMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(system),
                 MAKELPARAM(0, TRUE));
  EXPECT_TRUE(Checked(system, "MenuRejectOutliers"));
  // The file is already there while the window is still open: the option is written when it is
  // chosen, not at the close.
  EXPECT_EQ(ReadBytes(File(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=1\r\n");
  // The windows have to go, so that the next Open() builds new ones that can know the choice only
  // from the file.
  ASSERT_TRUE(CloseWindow());
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), kDefaultMemo);  // the times alone
  Open();
  HMENU popup = form_->Menu().Popup();
  ::SendMessageW(form_->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  EXPECT_TRUE(Checked(popup, "MenuRejectOutliers"));
  EXPECT_FALSE(Checked(popup, "MenuProvenance"));
}

TEST_F(MenuTest, AFailureShowsInTheStopIconBox) {
  Open();
  // Makes the recorder answer as a shell that could not open the folder.
  opener_answer_ = false;
  std::string text, title;
  {
    // Message boxes have the dialog class #32770. The SendMessage below does not return while the
    // box is open, so the watcher must be set up first and close it from its own thread.
    ModalWatcher watcher(L"#32770", {[&](HWND box) {
                           text = MessageBoxText(box);
                           title = TextOf(box);
                           ClickDialogButton(box, IDOK);
                         }});
    ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuDarkFolder"), 0);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(title, kCaption);
  EXPECT_EQ(text, "Windows no puede abrir " + Folder() + ".");
  // A failed command must leave the window ready for the next one, with no run pending and its
  // buttons usable.
  EXPECT_FALSE(program_->behaviour.Running());
  EXPECT_TRUE(::IsWindowEnabled(form_->Button2));
}

TEST_F(MenuTest, TheSystemFolderDialogAsksAndMayBeCancelled) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  // Puts the real dialog in the place of the recorder, so chosen_folder_ plays no part in this
  // test.
  form_->SetFolderChooser(&win32::ChooseFolderDialog);
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  // Saving the masters is enabled only after a finished run, so one is made first.
  Click(form_->Button2);
  std::string title;
  {
    ModalWatcher watcher(L"#32770", {[&](HWND dialog) {
                           title = TextOf(dialog);
                           ClickDialogButton(dialog, IDCANCEL);
                         }});
    ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuSaveMasters"), 0);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(title, "Guardar masters y p\xC3\xADxeles calientes");
  EXPECT_EQ(TextOf(form_->Label1), kFinishedText);  // nothing done
  EXPECT_FALSE(std::filesystem::exists(PathOf(File("bias_master.fit"))));
}

// The open dialog's file-name field (the system's own control number).
constexpr int kDialogFileName = 0x047C;

TEST_F(MenuTest, DarksForLightsFromTheDialogGoBesideTheDarks) {
  const FrameSet set = WriteFrameSet(Folder());
  // Twelve pixels of 1500 for a 4 by 3 frame. The light's -10.3 is answered by the dark file named
  // -10.0C below and counted as real, so the match need not be exact.
  WriteFrame(File("l1.fit"), 4, 3, std::vector<uint16_t>(12, 1500), "60", "-10.3");
  Open();
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  const std::string light = Backslashed(File("l1.fit"));
  {
    ModalWatcher watcher(L"#32770", {[&](HWND dialog) {
                           ::SetDlgItemTextW(dialog, kDialogFileName, win32::Wide(light).c_str());
                           // No run has been started: the command works straight from the two
                           // filled lists and the light named in the dialog.
                           ClickDialogButton(dialog, IDOK);
                         }});
    ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuDarksForLights"), 0);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(
      TextOf(form_->Label1),
      "Darks para los lights: 1 real, 0 sint\xC3\xA9ticos, 0 rechazados (1 dark) en " + Folder());
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf(File("dark_60s_-10.0C.fit"))));
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf(File("darks_for_lights.json"))));
  EXPECT_TRUE(::IsWindowEnabled(form_->Button2));
}

TEST_F(MenuTest, CameraModelIsCancelledOrWrittenBesideTheDarks) {
  WriteFrameSet(Folder());
  Open();
  std::wstring names;
  // Builds the form the open dialog takes for several files: each name in quotes, with spaces
  // between. The ten bias and ten dark names carry no folder, so the dialog must be in theirs
  // first.
  for (int i = 0; i < 10; ++i)
    names += L"\"bias_" + std::to_wstring(i) + L".fit\" \"dark_" + std::to_wstring(i) + L".fit\" ";
  const std::wstring folder = win32::Wide(Backslashed(Folder()));
  {
    // Two actions for two dialogs: the first command is cancelled, the second answered.
    ModalWatcher watcher(L"#32770", {[&](HWND dialog) { ClickDialogButton(dialog, IDCANCEL); },
                                     [&](HWND dialog) {
                                       ::SetDlgItemTextW(dialog, kDialogFileName, folder.c_str());
                                       // OK on a folder's name does not close the open dialog but
                                       // moves it into that folder; the second OK, with the file
                                       // names, closes it.
                                       ClickDialogButton(dialog, IDOK);
                                       // Gives the dialog time to change folder. Names entered too
                                       // early could be looked up in the old folder or wiped from
                                       // the field.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(700));
                                       ::SetDlgItemTextW(dialog, kDialogFileName, names.c_str());
                                       ClickDialogButton(dialog, IDOK);
                                     }});
    ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuCameraModel"), 0);
    // Checked between the two commands, since the second one writes this very file.
    EXPECT_FALSE(std::filesystem::exists(PathOf(File("modelo.fits"))));
    ::SendMessageW(form_->Handle(), WM_COMMAND, IdOf("MenuCameraModel"), 0);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(TextOf(form_->Label1), "Modelo de la c\xC3\xA1mara: " + Folder() + "modelo.fits");
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf(File("modelo.fits"))));
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf(File("modelo.txt"))));
  EXPECT_FALSE(program_->behaviour.Running());
}

}  // namespace
}  // namespace calibrella::test
