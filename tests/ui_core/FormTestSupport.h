// A MainForm behind a view that holds its controls' values in plain fields, records what
// it is told and answers as a user would, on a scratch files folder: the shared layer's
// tests (MainForm_test.cpp, FormMenu_test.cpp) drive the window's behaviour through it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "calib/Calibration.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "ui/MainForm.h"

namespace calibrella::test {

// The application title of the boxes, from the executable's name.
inline constexpr char kExecutable[] = "/opt/calibrella/CALIBRELLA.EXE";
inline constexpr char kCaption[] = "Calibrella";

struct Box {
  std::string caption;
  std::string text;
};

// A window that holds its controls' values in plain fields and records every call.
class FakeView : public MainFormView {
 public:
  std::vector<std::string> ListItems(FormList list) const override {
    return lists[static_cast<int>(list)];
  }
  void SetListItems(FormList list, const std::vector<std::string>& items) override {
    lists[static_cast<int>(list)] = items;
  }
  std::string MemoText() const override { return memo; }
  void SetMemoText(const std::string& text) override {
    if (text.size() > memo_capacity) throw EMemoCapacity();
    memo = text;
  }
  std::string EditText() const override { return edit; }
  bool CheckBoxChecked() const override { return checked; }
  void ShowExpertControls() override { expert = true; }
  void SetStatusText(const std::string& text) override {
    status = text;
    statuses.push_back(text);
  }
  void ProcessEvents() override {
    seen.push_back(status);
    if (during_events) during_events();
  }
  void LockInputs(bool lock) override {
    locks.push_back(lock);
    locked = lock;
  }
  std::vector<std::string> ChooseFiles() override {
    if (dialog_fails) throw EOutOfMemory();
    return chosen;
  }
  void ShowReport(const std::vector<std::string>& lines) override {
    reports.push_back(lines);
    status_under_report = status;
    locked_under_report = locked;
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    errors.push_back({caption, text});
  }
  bool AskQuitWithoutSettings(const std::string& caption, const std::string& text) override {
    questions.push_back({caption, text});
    return quit_answer;
  }
  std::string ChooseFolder(const std::string& title, const std::string& start) override {
    folder_questions.push_back({title, start});
    return chosen_folder;
  }
  void OpenInSystem(const std::string& path) override {
    opened.push_back(path);
    if (open_fails) throw Exception("El sistema no abre " + path);
  }
  void CloseWindow() override {
    // As a toolkit does: the close goes through the same request as the user's.
    ++close_calls;
    closed = form->OnCloseRequest();
  }

  // The controls.
  std::vector<std::string> lists[2];
  std::string memo = "(set by the window's designer)";
  size_t memo_capacity = 1000;
  std::string edit;
  bool checked = true;
  bool expert = false;
  std::string status;
  bool locked = false;
  // What the user does.
  std::vector<std::string> chosen;  // the dialog's answer; empty: cancelled
  bool dialog_fails = false;
  bool quit_answer = false;
  std::string chosen_folder;            // the folder chooser's answer; empty: cancelled
  bool open_fails = false;              // the system cannot open what it is given
  std::function<void()> during_events;  // runs inside ProcessEvents
  // What happened.
  std::vector<std::string> seen;      // the status text at each ProcessEvents
  std::vector<std::string> statuses;  // every status text set
  std::vector<bool> locks;
  std::vector<std::vector<std::string>> reports;
  std::string status_under_report;
  bool locked_under_report = false;
  std::vector<Box> errors;
  std::vector<Box> questions;
  std::vector<Box> folder_questions;  // the chooser's title and starting folder
  std::vector<std::string> opened;    // what was handed to the system to open
  int close_calls = 0;
  bool closed = false;
  MainForm* form = nullptr;
};

class MainFormTest : public ::testing::Test {
 protected:
  ~MainFormTest() override { fault::Clear(); }

  void Start(const std::string& program_dir) {
    form = std::make_unique<MainForm>(engine, view, program_dir, kExecutable);
    view.form = form.get();
    form->OnCreate();
  }
  void Start() { Start(dir.Dir()); }
  std::string Path(const std::string& name) const { return dir.File(name); }
  bool IsFile(const std::string& name) const {
    return std::filesystem::is_regular_file(PathOf(Path(name)));
  }

  // Ten bias frames at 0 s and ten darks at 60 s of 4 x 3 pixels, in the two lists, and
  // the base name "dk". `damage_last_dark` leaves the last dark without its exposure.
  void FillFrameSet(bool damage_last_dark = false) {
    const std::vector<uint16_t> bias(12, 1000);
    for (int i = 0; i < 10; ++i) {
      const std::string b = Path("bias_" + std::to_string(i) + ".fit");
      const std::string d = Path("dark_" + std::to_string(i) + ".fit");
      WriteFrame(b, 4, 3, bias, "0", "-10.0");
      const bool damaged = damage_last_dark && i == 9;
      WriteFrame(d, 4, 3, std::vector<uint16_t>(12, uint16_t(1060 + i)), damaged ? "" : "60",
                 "-10.0");
      view.lists[0].push_back(b);
      view.lists[1].push_back(d);
    }
    view.edit = "dk";
  }

  ScratchDir dir;
  Calibration engine;
  FakeView view;
  std::unique_ptr<MainForm> form;
};

}  // namespace calibrella::test
