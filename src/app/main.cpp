// Program start and end of the window program.
//
// The engine (the calibration state) is made first and released last; the main window is
// made next, its FormCreate running in the constructor; then the error report window,
// hidden. The program ends when the main window closes. It takes no arguments.
//
// The program's files ("tiempos.ini", "encasa.txt", the dark frames) lie beside the
// executable while that folder can be written; an installed program's folder cannot, and
// then they lie in the user's data folder (~/.local/share/calibrella on Linux).
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include "Uerror.h"
#include "Unit1.h"
#include "calib/Calibration.h"
#include "platform/DirAccess.h"
#include "platform/Files.h"
#include "platform/qt/Forms.h"
#include "ui/WindowRules.h"

int main(int argc, char** argv) {
  using namespace calibrella;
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

  Calibration engine;
  const std::string program_dir =
      DirectoryOf(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
  const bool writable = DirectoryWritable(program_dir);
  const std::string files_folder = FilesFolder(
      program_dir, writable,
      writable
          ? std::string()
          : QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                .toStdString());

  TForm1 form(engine, files_folder);
  Form1 = &form;
  TFError report_window(&form);
  FError = &report_window;

  form.show();
  const int status = QApplication::exec();
  FError = nullptr;
  Form1 = nullptr;
  return status;
}
