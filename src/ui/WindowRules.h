// Window behaviour that does not depend on the window toolkit: the message box caption,
// the folder of the program's files, and how often a long command lets the window handle
// its pending events. The Qt window uses these; a native window can share them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "calib/Progress.h"

namespace calibrella {

// The application title made from the executable's path: its file name without its last
// extension, every letter after the first in lower case; the first stays as it is
// ("/usr/bin/calibrella" gives "calibrella", "C:\Prog\CALIBRELLA.EXE" gives "Calibrella").
// Letters are those of ASCII and of Latin-1 in UTF-8.
std::string ApplicationTitle(std::string_view executable_path);

// The folder that holds "tiempos.ini", "encasa.txt" and the dark files. The program's own
// folder while it may be written there (a copy unpacked by the user keeps its files beside
// it); otherwise, as for an installed program, the user's data folder. An empty user folder
// (none known) leaves the program's folder. Both end with the path separator.
std::string FilesFolder(const std::string& program_dir, bool program_dir_writable,
                        const std::string& user_data_dir);

// A settings file of the window program whole (the times, the menu's options). Raises
// "Cannot open file %s" when it cannot be opened, "Stream read error" when it cannot be read.
std::string ReadSettingsFile(const std::string& path);
// Replaces a settings file whole, or leaves the old one untouched and raises "Cannot create
// file %s" / "Stream write error".
void WriteSettingsFile(const std::string& path, const std::string& bytes);

// Paces the processing of pending window events during a long command. Each status text is
// still set on the status line; the events run when `kInterval` has passed since they last
// ran, and once more for the last text of a kind (before a text of another kind replaces
// it: the last file verified, the last column computed) and at the end of the command, so every
// stage's last text is seen. The window thus repaints and answers input several dozen times a
// second, without a pass over the whole event loop after each of the thousands of texts of a run.
class EventPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(30);

  // True when the events are to run now, before a status of kind `next` replaces the one
  // on screen: that one is the last of its kind and the events have not run since it was
  // set.
  bool RunBefore(StatusKind next) const;
  // Records that a status of kind `kind` is now on the status line; true when the events
  // are due.
  bool Shown(StatusKind kind, Clock::time_point now);
  // Records that the events ran.
  void Ran(Clock::time_point now);
  // True when a text was set after the events last ran.
  bool Pending() const { return pending_; }

 private:
  std::optional<StatusKind> kind_;
  bool pending_ = false;
  bool ran_ = false;
  Clock::time_point last_run_{};
};

}  // namespace calibrella
