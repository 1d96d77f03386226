// What the Windows window adds around its controls: files and folders dropped from the shell
// (WM_DROPFILES), the tooltips of the menu and of the darks' folder, the status line's long
// paths, and the folder the folder dialog opens in.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shlobj.h>  // DROPFILES

#include <cstring>
#include <filesystem>

#include "CommandSupport.h"
#include "WindowTestSupport.h"
#include "calib/Progress.h"
#include "ui/WindowHints.h"
#include "win32/MainMenu.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

namespace calibrella::test {
namespace {

// LB_GETTEXT is not told the buffer's size, so each entry must fit in 1024 characters with its
// NUL. Entries come back in list order, which lets the tests compare order as well as content.
std::vector<std::string> Items(HWND list) {
  std::vector<std::string> items;
  const int count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[1024] = {};
    ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(win32::Utf8(text));
  }
  return items;
}

// The shell's drop of `paths` at the middle of `control`, as the window receives it: a
// DROPFILES block with wide names, each ending with a NUL and the list with another.
void DropOn(HWND form, HWND control, const std::vector<std::string>& paths) {
  std::wstring names;
  // The NUL is added as a character, since a literal L"\0" would append nothing. For "a" and "b"
  // the list becomes a, NUL, b, NUL, NUL: five characters.
  for (const std::string& p : paths) names += win32::Wide(p) + L'\0';
  names += L'\0';
  const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  // A movable block is reached through GlobalLock, hence the lock before filling it. It is not
  // freed here: by the convention of WM_DROPFILES the receiver releases it with DragFinish.
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(block));
  // An offset in bytes from the start of the block, not a pointer: the names follow the header
  // directly.
  drop->pFiles = sizeof(DROPFILES);
  RECT r;
  ::GetWindowRect(control, &r);
  // GetWindowRect gives screen coordinates, while fNC = FALSE below declares the point to be in
  // client coordinates, so it is converted before it is stored.
  POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ::ScreenToClient(form, &at);
  drop->pt = at;
  drop->fNC = FALSE;
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  ::GlobalUnlock(block);
  ::SendMessageW(form, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
}

// Takes Fill from CommandTest, under a suite name of its own.
class AdditionsTest : public CommandTest {};

TEST_F(AdditionsTest, FilesAndFoldersDroppedOnAListReplaceIt) {
  const std::string night = Backslashed(File("noche"));
  std::filesystem::create_directory(PathOf(night));
  // Written out of name order, with one extension in capitals and one text file, so the expected
  // list shows the sorting, the disregard of case and the filter at once.
  for (const char* name : {"dark_2.fit", "dark_1.FITS", "leeme.txt"})
    WriteBytes(night + "\\" + name, "x");
  Open();
  Fill(form_->ListBox1, {"C:\\old\\b.fit"});
  Fill(form_->ListBox2, {"C:\\old\\d.fit"});
  // `bias` and `darks` are what both lists hold after the drop. The cases share one window and
  // build on each other, so their order matters: the second still expects the bias files of the
  // first, and the third expects nothing to have changed.
  struct Case {
    const char* name;
    HWND target;
    std::vector<std::string> dropped;
    std::vector<std::string> bias, darks;
  } cases[] = {
      {"files on the bias list",
       form_->ListBox1,
       {"C:\\n\\2.fit", "C:\\n\\1.fit"},
       {"C:\\n\\2.fit", "C:\\n\\1.fit"},
       {"C:\\old\\d.fit"}},
      {"a folder on the dark list",
       form_->ListBox2,
       {night},
       {"C:\\n\\2.fit", "C:\\n\\1.fit"},
       {night + "\\dark_1.FITS", night + "\\dark_2.fit"}},
      {"on a button: nothing",
       form_->Button2,
       {"C:\\n\\3.fit"},
       {"C:\\n\\2.fit", "C:\\n\\1.fit"},
       {night + "\\dark_1.FITS", night + "\\dark_2.fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropOn(form_->Handle(), c.target, c.dropped);
    EXPECT_EQ(Items(form_->ListBox1), c.bias);
    EXPECT_EQ(Items(form_->ListBox2), c.darks);
  }
  EXPECT_EQ(TextOf(form_->Label1), "");
}

TEST_F(AdditionsTest, TheBackgroundAndTheLabelsTellOfTheMenuAndTheRunOfItsDarks) {
  // Ten frames of each kind, which the run needs to finish: with nine bias frames it stops on
  // findings.
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  EXPECT_EQ(form_->TipOf(form_->Handle()), kMenuHintText);
  EXPECT_EQ(form_->TipOf(form_->Label1), kMenuHintText);
  EXPECT_EQ(form_->TipOf(form_->Button2), "");
  // The other labels and the separators let the mouse through to the background.
  for (HWND label : {form_->Label2, form_->Label3, form_->Label4, form_->Label5, form_->Bevel1}) {
    // With HTTRANSPARENT Windows offers the mouse to the window beneath in the same thread, here
    // the form, whose tip is the menu hint.
    EXPECT_EQ(::SendMessageW(label, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  }
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  Click(form_->Button2);
  ASSERT_EQ(TextOf(form_->Label1), kFinishedText);
  // The same label gave the menu hint before the run; the finished run changes its tip to the one
  // for the darks' folder.
  EXPECT_EQ(form_->TipOf(form_->Label1), DarksFolderTip(Folder()));
}

TEST_F(AdditionsTest, ALongPathInTheStatusLineIsShortenedInTheMiddleAndKeptWhole) {
  Open();
  // 178 characters, far wider than the label may become.
  const std::string text = "VERIFICANDO: C:\\" + std::string(150, 'c') + "\\bias_01.fit";
  form_->SetStatusText(text);
  form_->ProcessEvents();
  // The window text stays whole, so the shortening concerns only what is drawn.
  EXPECT_EQ(TextOf(form_->Label1), text);
  const RECT r = PlaceOf(form_->Label1);
  // The long text stops at the right limit, 490 scaled to the window's DPI; the short one below
  // must shrink the label again to its own width.
  EXPECT_EQ(r.right, layout::Scaled(490, form_->Dpi()));
  form_->SetStatusText("GRABANDO: dk_005.fit");
  form_->ProcessEvents();
  EXPECT_EQ(PlaceOf(form_->Label1).right - PlaceOf(form_->Label1).left,
            win32::TextWidth(form_->Label1, L"GRABANDO: dk_005.fit"));
}

TEST(FolderDialogStart, TheFolderAskedForOrTheNearestAboveItThatIsThere) {
  ScratchDir dir;
  const std::wstring base = win32::Wide(Backslashed(dir.Dir()));  // ends with "\"
  std::filesystem::create_directory(PathOf(dir.File("masters")));
  // `base` without its final separator, the form in which the function returns a folder.
  const std::wstring there = base.substr(0, base.size() - 1);
  // For the missing folder the search climbs past "mas", "y" and "falta", none of them created, to
  // the scratch folder. A drive's root keeps its separator, because "C:" alone means the current
  // folder of that drive.
  struct Case {
    const char* name;
    std::wstring start, opened;
  } cases[] = {
      {"a folder, its separator dropped", base + L"masters\\", there + L"\\masters"},
      {"a missing folder: the one above", base + L"falta\\y\\mas\\", there},
      {"a drive's root", L"C:\\", L"C:\\"},
      {"nothing", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::DialogStartFolder(c.start), c.opened);
  }
}

}  // namespace
}  // namespace calibrella::test
