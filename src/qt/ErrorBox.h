// The general error handler's message box on Qt.
//
// Every command of the main window runs through MainForm::Guarded() (ui/MainForm.h): a
// raised failure ends the command and its text is shown here, in a modal message box with
// a stop icon and one OK button, captioned with the application title; then the program
// waits for the next command. No exception leaves a handler, so none crosses Qt's event
// loop.
#pragma once

#include <QString>
#include <string>

class QMessageBox;
class QWidget;

namespace calibrella {

// The application title made from the executable's path: its file name without the last
// extension, every letter after the first in lower case ("/usr/bin/calibrella" gives
// "calibrella", "CALIBRELLA.EXE" gives "Calibrella"); the rule is ui/WindowRules.h's.
QString ApplicationTitle(const QString& executable_path);
// The title of the running program.
QString ApplicationTitle();

// Makes a message box wide enough for its caption to show whole in the title bar.
void WidenForCaption(QMessageBox& box);

// Shows the failure's text modally over `parent` (or centred on the screen when `parent`
// is null or hidden), captioned `caption`, and returns when the user has pressed OK.
void ShowFailure(QWidget* parent, const std::string& caption, const std::string& text);
// The same with the running program's title as caption.
void ShowFailure(QWidget* parent, const std::string& text);

}  // namespace calibrella
