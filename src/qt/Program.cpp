/*
 * Starts the window program and takes it down again. RunProgram makes the QApplication first,
 * since the paths and the toolkit's texts depend on it, then builds a Program, shows its form and
 * runs the event loop. Program joins engine, form and behaviour, and publishes the windows through
 * Form1 and FError while it lives.
 */
#include "qt/Program.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include "platform/DirAccess.h"
#include "platform/Files.h"
#include "qt/Forms.h"
#include "ui/WindowRules.h"

namespace calibrella {

std::string ExecutableFile() {
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

std::string ProgramFilesFolder() {
  const std::string program_dir = DirectoryOf(ExecutableFile());
  const bool writable = DirectoryWritable(program_dir);
  return FilesFolder(
      program_dir, writable,
      writable
          ? std::string()
          : QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                .toStdString());
}

Program::Program(const std::string& files_folder, const std::string& executable_path)
    : behaviour(engine, form, files_folder, executable_path) {
  form.Attach(&behaviour);
  behaviour.OnCreate();
  // The form is its Qt parent too, but report is destroyed first and leaves the form's children,
  // so it is deleted once.
  report = std::make_unique<TFError>(&form);
  form.SetReportWindow(report.get());
  Form1 = &form;
  FError = report.get();
}

Program::~Program() {
  // Members are destroyed after this body, so the form drops its pointers while their targets
  // still exist.
  FError = nullptr;
  Form1 = nullptr;
  form.SetReportWindow(nullptr);
  form.Attach(nullptr);
}

bool InstallToolkitTexts() {
  // Stays null after a failed load, so a later call tries again.
  static QTranslator* texts = nullptr;
  if (texts != nullptr) return true;
  auto* spanish = new QTranslator(qApp);
  if (!spanish->load(QLocale(QLocale::Spanish, QLocale::Spain), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete spanish;
    return false;
  }
  QApplication::installTranslator(spanish);
  texts = spanish;
  // The dialogs' dates and sizes as a Spanish desktop writes them; the program's own number
  // texts never go through a locale.
  QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
  return true;
}

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  // Must precede ProgramFilesFolder(): Qt builds AppDataLocation from this name.
  QCoreApplication::setApplicationName(QStringLiteral("calibrella"));
  QApplication::setWindowIcon(ApplicationIcon());
  InstallToolkitTexts();

  // Declared after app, so the widgets are gone before the QApplication is.
  Program program(ProgramFilesFolder(), ExecutableFile());
  program.form.show();
  return QApplication::exec();
}

}  // namespace calibrella
