// Program start and end of the window program.
//
// The engine (the calibration state) is made first and released last; the main window is
// made next, its FormCreate running in the constructor; then the error report window,
// hidden. The program ends when the main window closes. It takes no arguments.
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "Uerror.h"
#include "Unit1.h"
#include "calib/Calibration.h"
#include "platform/Files.h"
#include "platform/qt/Forms.h"

int main(int argc, char** argv) {
  using namespace calibrella;
  QApplication app(argc, argv);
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

  TForm1 form(engine, program_dir);
  Form1 = &form;
  TFError report_window(&form);
  FError = &report_window;

  form.show();
  const int status = QApplication::exec();
  FError = nullptr;
  Form1 = nullptr;
  return status;
}
