// TForm1 / Form1 on Windows: the main window made of the system's own controls.
//
// The window draws; MainForm (ui/MainForm.h) decides. The controls, their texts, places,
// keyboard order and click handlers come from the form's description (ui/FormLayout.h),
// which the Qt window shares. Each control is a child window whose control identifier
// follows from its name (ControlId); the clicks go to the MainForm handlers the description
// names, the close request to MainForm::OnCloseRequest(), and MainForm reads and sets the
// controls through the MainFormView operations below, in UTF-8.
//
// The window's menu (ui/FormMenu.h, drawn by win32/MainMenu.h) opens on a right click on
// the background, the menu key and Shift+F10, and stands at the foot of the system menu;
// its commands go to MainForm like the buttons' clicks. What they open (the dark files'
// folder, the report) goes to the shell, and the masters' folder is asked with the
// system's folder dialog; tests put their own in place of either.
//
// The keyboard works as in a dialog: Tab and Shift+Tab move between the controls in the
// description's keyboard order, which is the order the controls are made in (hidden and
// disabled controls are skipped); Space or Enter clicks the focused button, Escape does
// nothing. Tab into the times box keeps its caret and selects nothing.
//
// The window is laid out at its monitor's dots per inch from the description's 96-dpi
// places, and again when it moves to a monitor of another scale (win32/WinForms.h). During
// a command its taskbar button shows how far the command has come (win32/Taskbar.h).
//
// Files and folders dropped from the shell on a list replace it (MainForm::DropOnList); the
// background and the labels tell of the menu in a tooltip, the status line of where the darks
// went once a command has written them (ui/WindowHints.h).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FormLayout.h"
#include "ui/MainForm.h"
#include "ui/ReportWindow.h"
#include "win32/MainMenu.h"
#include "win32/Taskbar.h"

namespace calibrella::win32 {

class TForm1 : public MainFormView {
 public:
  static constexpr wchar_t kClassName[] = L"TForm1";
  // The identifier of the first control on the form; the others follow in their declared
  // order.
  static constexpr int kFirstControlId = 101;
  // The control identifier of a control of the description's main form; 0 for a name the
  // form lacks.
  static int ControlId(std::string_view name);

  // Makes the window and its controls, hidden; the expert controls stay hidden until
  // ShowExpertControls(). Memo1 starts empty: MainForm::OnCreate() fills it.
  explicit TForm1(HINSTANCE instance);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The behaviour behind the controls (not owned), and the error report window.
  void Attach(MainForm* form) { form_ = form; }
  void SetReportWindow(ReportWindow* report) { report_ = report; }
  // Where the progress of a command goes: the system's taskbar button unless replaced.
  void SetTaskbarProgress(std::unique_ptr<TaskbarProgress> taskbar) {
    taskbar_ = std::move(taskbar);
  }

  // Shows the window centred on the screen with the keyboard focus on ListBox1.
  void Show(int show_command = SW_SHOWNORMAL);
  HWND Handle() const { return hwnd_; }
  // The dots per inch the window is laid out for.
  int Dpi() const { return dpi_; }
  // True once the window has been closed (destroyed).
  bool Closed() const { return hwnd_ == nullptr; }

  // Runs the program's message loop until the main window has been closed; gives the exit
  // code of the quit message.
  static int RunMessageLoop();

  // The window's menu, not a control on the form.
  const TMainMenu& Menu() const { return *menu_; }
  // Hands a folder or a file to the shell ("open"); false when it could not. Tests put a
  // recorder in its place so that nothing is launched.
  using Opener = std::function<bool(HWND owner, const std::wstring& path)>;
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  // The folder dialog: the chosen folder, or empty when cancelled.
  using FolderChooser =
      std::function<std::wstring(HWND owner, const std::wstring& title, const std::wstring& start)>;
  void SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

  // The tooltip of the window's background (its labels and separators let the mouse through
  // to it: tool = Handle()) or of the status line (Label1), as the tooltip control holds it,
  // each line break a "\n"; empty when there is none.
  std::string TipOf(HWND tool) const;

  // The controls.
  HWND ListBox1, Button1, Button2, Label1, ListBox2, Button3, Memo1, Label2, Button4, Label3, Edit1,
      Label4, Bevel1, Label5, Bevel2, CheckBox1, Button5, Button6, Button7, Button8;

  // MainFormView.
  std::vector<std::string> ListItems(FormList list) const override;
  void SetListItems(FormList list, const std::vector<std::string>& items) override;
  std::string MemoText() const override;
  void SetMemoText(const std::string& text) override;
  std::string EditText() const override;
  bool CheckBoxChecked() const override;
  void ShowExpertControls() override;
  void SetStatusText(const std::string& text) override;
  void SetStatusTip(const std::string& tip) override;
  void SetProgress(double done) override;
  void ProcessEvents() override;
  void LockInputs(bool locked) override;
  std::vector<std::string> ChooseFiles() override;
  void ShowReport(const std::vector<std::string>& lines) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskQuitWithoutSettings(const std::string& caption, const std::string& text) override;
  std::string ChooseFolder(const std::string& title, const std::string& start) override;
  void OpenInSystem(const std::string& path) override;
  void CloseWindow() override;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void MakeControls();
  // Puts every control at its place and in its font for the window's dpi.
  void LayOutControls();
  void Clicked(int id);
  HWND Made(std::string_view name) const;
  HWND List(FormList list) const { return list == FormList::kBias ? ListBox1 : ListBox2; }
  // The controls the description marks as locked during a command, and as expert-only.
  std::vector<HWND> LockedControls() const;
  std::vector<HWND> ExpertControls() const;
  // The owner of a message box: the window while it is on the screen.
  HWND BoxOwner() const;
  void FitStatusLine();
  // The status line ends at the separators' right edge; a longer text, held whole, is
  // drawn with the middle of its path left out (ElidePathInMiddle, ui/WindowHints.h).
  void KeepStatusLineInItsRoom();
  void DrawStatusLine(const DRAWITEMSTRUCT& item) const;
  void MakeTips();
  // Files and folders dropped on the window: those dropped on a list go to MainForm.
  void Dropped(HDROP drop);
  void ShowTaskbarProgress(TaskbarProgress::State state, double done);
  // The menu's messages (win32/MainWindowMenu.cpp): true when handled, with its result.
  bool HandleMenu(UINT message, WPARAM wparam, LPARAM lparam);
  void MakeMenu();

  HWND hwnd_ = nullptr;
  int dpi_ = layout::kDesignDpi;
  MainForm* form_ = nullptr;
  ReportWindow* report_ = nullptr;
  HWND focus_ = nullptr;         // the control to give the focus back to on activation
  HWND locked_focus_ = nullptr;  // the control that had the focus when the inputs locked
  bool status_unfitted_ = false;
  std::unique_ptr<TaskbarProgress> taskbar_;
  TaskbarProgress::State taskbar_state_ = TaskbarProgress::State::kNone;
  double taskbar_done_ = 0;
  // The open dialog's memory: the first name of the last accepted choice.
  std::wstring last_choice_;
  std::unique_ptr<TMainMenu> menu_;
  HWND tips_ = nullptr;  // the tooltip control (owned by the window)
  Opener opener_;
  FolderChooser chooser_;
};

}  // namespace calibrella::win32
