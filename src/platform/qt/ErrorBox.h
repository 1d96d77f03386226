// The general error handler of the window program.
//
// Every command of a window runs through Guarded(): a raised failure (any std::exception)
// ends the command and is shown in a modal message box with a stop icon and one OK button,
// captioned with the application title; then the program waits for the next command. No
// exception leaves a handler, so none crosses Qt's event loop.
#pragma once

#include <QString>
#include <exception>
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

// The message text of a failure: its what() (the platform's text, "Out of memory" for an
// exhausted heap) with the closing "." rule of MessageText().
std::string FailureText(const std::exception& e);

// Makes a message box wide enough for its caption to show whole in the title bar.
void WidenForCaption(QMessageBox& box);

// Shows the failure's text modally over `parent` (or centred on the screen when `parent`
// is null or hidden) and returns when the user has pressed OK.
void ShowFailure(QWidget* parent, const std::string& text);

// Runs a command; a raised failure is shown and ends it. True when it ran to its end.
template <class Command>
bool Guarded(QWidget* parent, Command&& command) {
  std::string text;
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    text = FailureText(e);
  } catch (...) {
    text = "Unknown exception";
  }
  ShowFailure(parent, text);
  return false;
}

}  // namespace calibrella
