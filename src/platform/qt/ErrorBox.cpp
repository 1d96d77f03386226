/*
 * Turns a caught exception into message text and shows it in a modal box titled after the
 * executable's file name.
 */
#include "platform/qt/ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <new>

#include "platform/Errors.h"

namespace calibrella {

QString ApplicationTitle(const QString& executable_path) {
  QString name = QFileInfo(executable_path).completeBaseName();
  if (name.isEmpty()) return name;
  return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

std::string FailureText(const std::exception& e) {
  // The what() of std::bad_alloc is implementation-defined, so the text comes from EOutOfMemory
  // instead.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return MessageText(EOutOfMemory().what());
  return MessageText(e.what());
}

void ShowFailure(QWidget* parent, const std::string& text) {
  if (parent != nullptr && !parent->isVisible()) parent = nullptr;
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  // exec() runs a nested event loop, so timers and queued events still reach the program before
  // this returns.
  box.exec();
}

}  // namespace calibrella
