// TForm1 / Form1: the main window of Calibrella.
//
// A click on "Proceso" travels like this: Button2Click runs the command through
// RunCommand(), which disables the inputs and the command buttons until it ends; Inputs()
// reads ListBox1, ListBox2, Memo1, Edit1 and CheckBox1 into a CalibrationInputs value, and
// Calibration::Proceso runs the stages with the status line as its ProgressSink: each text
// replaces Label1's, then the pending window events run, so the window repaints. With
// findings the error report window FError shows the report modally. A raised failure ends
// the command in the general error handler (a message box, platform/qt/ErrorBox.h).
//
// Start and end: the constructor makes the controls and runs FormCreate (decimal point,
// ProgramDir, the exposure-time list from "tiempos.ini", the expert controls when
// "encasa.txt" exists). Closing the window runs FormClose, which writes the list back; when
// that fails the close is abandoned. A close during a command writes the file at once and
// ends the window when the command ends. Should the file not be written, the user may close
// the window without it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "calib/Calibration.h"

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

class TForm1 : public QWidget {
 public:
  // `engine` outlives the window. `program_dir` is the folder of the program's files,
  // ending with "/": the settings file, the marker file and the synthetic dark frames lie
  // there. It is the executable's own folder, or the user's data folder when that one
  // cannot be written (FilesFolder in ui/WindowRules.h); it is made when a file is first
  // written into it.
  TForm1(Calibration& engine, std::string program_dir, QWidget* parent = nullptr);
  ~TForm1() override;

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

  // Event handlers. A failure raised in one of them is shown by the general error handler.
  void FormCreate();
  void FormClose();     // raises on a failed write; closeEvent() then keeps the window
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
  // Memo1's text in UTF-8, each line break a "\n".
  std::string MemoText() const;
  // Replaces the status line's text; the label grows to the right with its text.
  void SetStatus(const std::string& text);
  // True while a command runs.
  bool Running() const { return running_; }
  const std::string& ProgramDir() const { return program_dir_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class RunLock;
  class StatusLine;

  void MakeControls();
  void SetTabOrder();
  void ShowExpertControls();
  // Asked after the settings file could not be written at close: true when the user
  // chooses to close the window all the same.
  bool QuitWithoutSettings();
  // Makes the folder of the program's files when it is not there yet.
  void MakeFilesFolder() const;
  void SetMemoText(const std::string& utf8);
  void PickFiles(QListWidget* list);
  void ShowReport();
  // Runs a command with the inputs and command buttons disabled, through the general
  // error handler; finishes a close that came during the command.
  template <class Command>
  void RunCommand(Command&& command);
  std::vector<QWidget*> LockedControls() const;

  Calibration& engine_;
  const std::string program_dir_;
  std::unique_ptr<StatusLine> status_line_;
  bool running_ = false;
  bool settings_written_ = false;  // by a close that waits for the running command
};

// The program's one main window, made by the program start.
extern TForm1* Form1;

}  // namespace calibrella
