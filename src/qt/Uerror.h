// TFError / FError: the error report window.
//
// Created hidden at start, right after the main window (qt/Program.h), and alive until the
// program ends. ShowReport() puts the engine's error report into Memo1, one line per report
// line (empty lines included), and shows the window modally; "Cerrar" and the title bar's
// close box both hide it and return to the caller. Escape does not close it, nor does Enter
// in the text box (no default or cancel button), but Enter on the focused "Cerrar" clicks it,
// as Space does. It opens centred the first time and afterwards where the user left it. The
// text can be selected, copied and edited; nothing reads it back.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ui/ReportWindow.h"

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

namespace calibrella {

class TFError : public QDialog, public ReportWindow {
 public:
  explicit TFError(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1;
  QPushButton* Button1;

  void Button1Click();

  // Shows the report's lines modally; returns when the user has closed the window.
  void ShowReport(const std::vector<std::string>& lines) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The program's one error report window, made by the program start.
extern TFError* FError;

}  // namespace calibrella
