// TForm1 / Form1: the main window of Calibrella on Qt.
//
// The window draws; MainForm (ui/MainForm.h) does everything else, and TForm1 is its view.
// The controls, their texts, places, keyboard order and click handlers come from the form's
// description (ui/FormLayout.h), which the Windows window shares. A click on "Proceso"
// travels like this: Button2's clicked signal runs the handler the description names for
// it, MainForm::Button2Click() (TForm1::Button2Click() does the same): the run lock
// disables the inputs and the command buttons (LockInputs), the inputs are read back
// through ListItems(), MemoText(), EditText() and CheckBoxChecked(), and the stages' status
// texts reach Label1 through SetStatusText() and ProcessEvents(). With findings the error
// report window shows the report modally (ShowReport); a raised failure shows in a message
// box (ShowError, qt/ErrorBox.h).
//
// The window's menu (ui/FormMenu.h, drawn by qt/MainMenu.h as PopupMenu1) opens on a right
// click on the window's background and on the keyboard's menu key or Shift+F10 (a text box
// keeps its own edit menu); its commands go to MainForm like the buttons' clicks. What they
// open (the dark files' folder, the report) goes to the desktop through an opener that the
// tests replace.
//
// Start and end: the program (qt/Program.h) makes the window, puts its MainForm behind it
// and has MainForm run FormCreate (decimal point, ProgramDir, the exposure-time list from
// "tiempos.ini", the expert controls when "encasa.txt" exists). A close request goes to
// MainForm, which writes the list back; when that fails the close is abandoned, or, should
// the user choose so, the window closes without it. A close during a command writes the
// file at once and ends the window when the command ends.
#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "calib/Calibration.h"
#include "ui/MainForm.h"
#include "ui/ReportWindow.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace calibrella {

class TOpenDialog;
class TMainMenu;

class TForm1 : public QWidget, public MainFormView {
 public:
  // Makes the window and its controls, centred on the screen with the keyboard focus on
  // ListBox1, not shown yet; the expert controls stay hidden until ShowExpertControls().
  // Memo1 starts empty: MainForm::OnCreate() fills it.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The behaviour behind the controls and the error report window (neither owned; both
  // outlive the window's use of them).
  void Attach(MainForm* form) { form_ = form; }
  void SetReportWindow(ReportWindow* report) { report_ = report; }

  // The controls, in their declared order.
  QListWidget* ListBox1;
  QPushButton* Button1;
  TOpenDialog* OpenDialog1;
  QPushButton* Button2;
  QLabel* Label1;
  QListWidget* ListBox2;
  QPushButton* Button3;
  QPlainTextEdit* Memo1;
  QLabel* Label2;
  QPushButton* Button4;
  QLabel* Label3;
  QLineEdit* Edit1;
  QLabel* Label4;
  QFrame* Bevel1;
  QLabel* Label5;
  QFrame* Bevel2;
  QCheckBox* CheckBox1;
  QPushButton* Button5;
  QPushButton* Button6;
  QPushButton* Button7;
  QPushButton* Button8;
  // The window's menu, not a control on the form.
  TMainMenu* PopupMenu1;

  // Hands a folder or a file to the desktop (QDesktopServices::openUrl); false when it
  // could not. Tests put a recorder in its place so that nothing is launched.
  using Opener = std::function<bool(const QUrl&)>;
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  // The window's own opener: the desktop's opener program (platform/Desktop.h), whose
  // failure, heard later from the event loop, shows in the error box as a refusal at once
  // would; QDesktopServices where there is none. False when it could not start.
  bool OpenOnDesktop(const QUrl& url);
  // The error box's text when the desktop cannot open `path`.
  static std::string DesktopRefusal(const std::string& path);
  // The caption of the window's message boxes.
  const std::string& Caption() const;
  // Opens the menu at a point of the screen, as a right click there does.
  void PopupMenuAt(const QPoint& global);

  // Event handlers, handed over to MainForm. FormCreate and FormClose raise their
  // failures (the constructor and closeEvent() run them through the general error
  // handler); the click handlers raise nothing.
  void FormCreate();
  void FormClose();
  void Button1Click();  // "Bias...": picks the bias list
  void Button2Click();  // "Proceso": the calibration run
  void Button3Click();  // "Dark...": picks the dark list
  void Button4Click();  // "Borrar": empties the exposure-time list
  void Button5Click();  // "Verifica" (expert)
  void Button6Click();  // "Master Bias" (expert)
  void Button7Click();  // "Master Térmico" (expert)
  void Button8Click();  // "Hace Darks" (expert)

  // The stages on the window's current inputs.
  void Verifica();
  void MasterBias();
  void MasterTermico();
  void HaceDarks();

  // The calibration inputs as the controls hold them now.
  CalibrationInputs Inputs() const;
  // Replaces the status line's text; the label grows to the right with its text.
  void SetStatus(const std::string& text);
  // True while a command runs.
  bool Running() const;
  const std::string& ProgramDir() const;
  // The window's behaviour.
  MainForm& Form() { return *form_; }

  // MainFormView: what MainForm reads and changes in the window.
  std::vector<std::string> ListItems(FormList list) const override;
  void SetListItems(FormList list, const std::vector<std::string>& items) override;
  // Memo1's text in UTF-8, each line break a "\n".
  std::string MemoText() const override;
  void SetMemoText(const std::string& text) override;
  std::string EditText() const override;
  bool CheckBoxChecked() const override;
  void ShowExpertControls() override;
  void SetStatusText(const std::string& text) override;
  // Label1's tooltip; a status text drawn shortened comes first in it, whole.
  void SetStatusTip(const std::string& tip) override;
  void ProcessEvents() override;
  void LockInputs(bool locked) override;
  std::vector<std::string> ChooseFiles() override;
  void ShowReport(const std::vector<std::string>& lines) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskQuitWithoutSettings(const std::string& caption, const std::string& text) override;
  std::string ChooseFolder(const std::string& title, const std::string& start) override;
  void OpenInSystem(const std::string& path) override;
  void CloseWindow() override;

 protected:
  // The background's tooltip (the menu's hint, ui/WindowHints.h).
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A right click on the background, or the menu key, that no control took.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Shift+F10 (and the menu key where the platform sends it as a key): the focused
  // control's menu when it has one, else the window's.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The controls as ui/FormLayout.h describes them.
  void MakeControls();
  void SetTabOrder();
  template <class T>
  T* Made(const char* name) const;
  QListWidget* List(FormList list) const;

  MainForm* form_ = nullptr;
  ReportWindow* report_ = nullptr;
  QWidget* focus_before_lock_ = nullptr;
  std::vector<QWidget*> locked_;  // disabled while a command runs
  std::vector<QWidget*> expert_;  // shown when "encasa.txt" exists
  Opener opener_;
};

// The program's one main window, made by the program start (qt/Program.h).
extern TForm1* Form1;

}  // namespace calibrella
