// The error report window as the main window uses it, the same for every toolkit: TFError
// in qt/Uerror.h and in win32/ErrorWindow.h. The main window's view hands it the engine's
// error report when a command ends with findings (MainFormView::ShowReport).
#pragma once

#include <string>
#include <vector>

namespace calibrella {

class ReportWindow {
 public:
  virtual ~ReportWindow() = default;

  // Puts the lines into the window's box, one line each (empty lines included), shows the
  // window modally and returns when the user has closed it.
  virtual void ShowReport(const std::vector<std::string>& lines) = 0;
};

}  // namespace calibrella
