/*
 * Starts the window program, keeps its windows alive for the event loop and takes them down again.
 * RunProgram() sets up the application, then builds a Program, whose constructor ties window,
 * behaviour and report window together. The files folder is settled before that, because the
 * behaviour receives it on construction.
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
  report = std::make_unique<TFError>(&form);
  form.SetReportWindow(report.get());
  Form1 = &form;
  FError = report.get();
}

// Unhooks the pointers first, because the members go in reverse order: the report window, the
// behaviour, then the form. The report is thus deleted before its parent form, which would
// otherwise delete it too.
Program::~Program() {
  FError = nullptr;
  Form1 = nullptr;
  form.SetReportWindow(nullptr);
  form.Attach(nullptr);
}

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("calibrella"));
  QApplication::setWindowIcon(ApplicationIcon());
  // The toolkit's own texts (the file dialog's buttons and columns) in the desktop's
  // language, as a system dialog would show them; our texts are Spanish already.
  QTranslator toolkit_texts;
  if (toolkit_texts.load(QLocale::system(), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&toolkit_texts);
  }

  // The application name must be set by now, as AppDataLocation's path contains it. Declared after
  // app, the windows are destroyed while the application still exists.
  Program program(ProgramFilesFolder(), ExecutableFile());
  program.form.show();
  return QApplication::exec();
}

}  // namespace calibrella
