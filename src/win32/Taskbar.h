// The progress bar of the main window's taskbar button (Windows 7 and later): during a run
// the button fills as the status line advances, and turns red while the error report
// waits for the user, so that a minimised window still tells how the run goes. Nothing in
// the window itself changes.
#pragma once

#include <windows.h>

#include <memory>

namespace calibrella::win32 {

class TaskbarProgress {
 public:
  enum class State {
    kNone,    // no bar: no command runs
    kNormal,  // a command runs, `done` of it done
    kError,   // the command stopped on findings the user is shown
  };
  // The bar's scale: `done` is shown as so many parts of it.
  static constexpr ULONGLONG kScale = 1000;

  virtual ~TaskbarProgress() = default;
  virtual void Show(State state, double done) = 0;
};

// The bar on `window`'s button through the system's taskbar list (ITaskbarList3), made when
// first shown. Where the system has none (an older system, a session without the shell,
// Wine without it) or the button is not there, showing does nothing.
std::unique_ptr<TaskbarProgress> SystemTaskbarProgress(HWND window);

// The message the shell sends a window when its taskbar button has been made (again, after
// the shell restarted): the bar is then shown again.
UINT TaskbarButtonCreatedMessage();

}  // namespace calibrella::win32
