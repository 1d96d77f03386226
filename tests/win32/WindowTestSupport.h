// Support for the tests of the Windows window program: the program's windows made in the
// test process (as the program makes them, in a scratch folder), and a watcher that finds
// a modal window (the error report, a message box, the open dialog) from another thread,
// reads it and closes it while the test's thread waits in that window's message loop.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "win32/Program.h"

namespace calibrella::test {

// The executable name the in-process windows take their message box caption from.
inline constexpr char kTestExecutable[] = "C:\\Programas\\CALIBRELLA.EXE";
inline constexpr char kCaption[] = "Calibrella";
inline constexpr char kDefaultMemo[] =
    "5\r\n7\r\n10\r\n15\r\n22\r\n30\r\n45\r\n60\r\n90\r\n120\r\n150\r\n180\r\n240\r\n300\r\n";

// A window's text, in UTF-8.
std::string TextOf(HWND hwnd);
// A control's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND control);

// Runs pending messages of this thread until `done` or the time is up; true when done.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000);
// Removes every pending message of this thread, a quit message included.
void DrainMessages();

// Finds, on a thread of its own, each time a visible top-level window of class
// `window_class` owned by the test's thread appears, and runs the next of `actions` on it
// (on the watcher's thread: it may read the window with SendMessage and close it with
// PostMessage). Joined by the destructor; Finished() tells whether every action ran.
class ModalWatcher {
 public:
  ModalWatcher(const wchar_t* window_class, std::vector<std::function<void(HWND)>> actions);
  ~ModalWatcher();
  bool Finished() const { return done_ == actions_.size(); }

 private:
  std::wstring window_class_;
  std::vector<std::function<void(HWND)>> actions_;
  DWORD thread_id_;
  std::atomic<size_t> done_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The text of a message box's message, and a click on one of its buttons.
std::string MessageBoxText(HWND box);
void ClickDialogButton(HWND dialog, int id);

// A test of the main window: the program's windows over a scratch folder holding the
// files the test puts there before Open().
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the windows (FormCreate runs) and shows the main window.
  void Open();
  // Asks the main window to close, as its close box does, and runs its messages until it
  // is closed; true when it closed.
  bool CloseWindow();
  // A click on a control of the main window, as the button reports it.
  void Click(HWND button);

  std::string Folder() const { return dir_.Dir(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  ScratchDir dir_;
  std::unique_ptr<win32::Program> program_;
  win32::TForm1* form_ = nullptr;
  // What the window handed to the shell, and the shell's answer.
  std::vector<std::string> opened_;
  bool opener_answer_ = true;
  // The folder dialog's title and starting folder each time, and its answer ("" cancels).
  std::vector<std::pair<std::string, std::string>> folder_questions_;
  std::string chosen_folder_;
};

}  // namespace calibrella::test
