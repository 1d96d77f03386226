// Shared pieces of the window tests: a driver for modal windows, a fixture that starts the
// main window on a scratch program directory, and a way to make a file unreadable to root.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "calib/Calibration.h"
#include "qt/Program.h"
#include "qt/Uerror.h"
#include "qt/Unit1.h"

class QMessageBox;

namespace calibrella::test {

// Handles the modal windows that a test's actions open: each one that appears is handed
// to the next queued action, which must close it. A modal window with no action queued is
// a test failure and is closed, so a test never hangs on a box it did not expect.
class ModalDriver {
 public:
  using Action = std::function<void(QWidget*)>;
  ModalDriver();
  ~ModalDriver();

  void Then(Action action) { actions_.push_back(std::move(action)); }
  // How many modal windows were handled so far.
  int Handled() const { return handled_; }
  bool AllUsed() const { return actions_.empty(); }
  void Reset() {
    actions_.clear();
    handled_ = 0;
    current_ = nullptr;
  }

 private:
  void Poll();

  QTimer timer_;
  std::deque<Action> actions_;
  QPointer<QWidget> current_;
  int handled_ = 0;
};

// What a message box showed.
struct BoxSeen {
  std::string title;
  std::string text;
  bool stop_icon = false;
  bool only_ok = false;
};
// An action that records a message box and presses its OK button.
ModalDriver::Action PressOk(BoxSeen* seen);
// An action that records a message box and presses the button that reads `button`.
ModalDriver::Action Press(const std::string& button, BoxSeen* seen);

// Runs `probe` from the event loop the first time `ready` holds: during a command this is
// inside the status line's pending-event processing.
class DuringRun {
 public:
  DuringRun(std::function<bool()> ready, std::function<void()> probe);
  bool Ran() const { return ran_; }

 private:
  QTimer timer_;
  bool ran_ = false;
};

// The main window on a scratch program directory, with the error report window.
class FormTest : public ::testing::Test {
 protected:
  ~FormTest() override;
  // Makes the windows as the program does (FormCreate runs) and shows the main window.
  void Start();
  // Destroys the windows and their engine.
  void Stop();
  std::string Path(const std::string& name) const { return dir.File(name); }
  void Write(const std::string& name, const std::string& bytes) const {
    WriteBytes(dir.File(name), bytes);
  }

  ScratchDir dir;
  ModalDriver modals;
  std::unique_ptr<Program> program;
  TForm1* form = nullptr;     // program's main window
  std::vector<QUrl> opened;   // what the window handed to the desktop, in order
  bool opener_answer = true;  // whether the desktop could open it
};

// A consistent frame set of 4 x 3 pixels: 10 bias at 0 s and 10 darks at 60 s, -10 degrees.
// `damage_last_dark` leaves the last dark frame without an exposure keyword.
struct FrameSet {
  std::vector<std::string> bias;
  std::vector<std::string> darks;
};
FrameSet WriteFrameSet(const ScratchDir& dir, bool damage_last_dark = false);
// Puts the names into a list box as the dialog would.
void Fill(QListWidget* list, const std::vector<std::string>& names);

// While alive, this thread's file accesses obey the permission bits even as root (the
// capabilities that override them are dropped from the effective set, then restored).
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  unsigned saved_effective_[2] = {0, 0};
  bool changed_ = false;
};

}  // namespace calibrella::test
