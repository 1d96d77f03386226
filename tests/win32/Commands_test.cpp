// The commands of the Windows main window on tiny frame sets: a whole "Proceso" (its dark
// files byte for byte those of calibrella-cli), findings in the report window, a raised
// failure in the stop-icon message box, the lock and the pending messages during a run, a
// close during a run, a settings file that cannot be written, the open dialog, and the
// taskbar button's progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "CommandSupport.h"
#include "WindowTestSupport.h"
#include "calib/Progress.h"
#include "win32/WinForms.h"
#include "win32/WinText.h"

// After windows.h (WindowTestSupport.h), which it needs.
#include <shobjidl.h>

namespace calibrella::test {
namespace {

using win32::TForm1;

// The controls a run holds still, enabled or not.
std::vector<bool> Enabled(const TForm1& f) {
  std::vector<bool> enabled;
  for (HWND c : {f.ListBox1, f.ListBox2, f.Button1, f.Button3, f.Memo1, f.Button4, f.Edit1,
                 f.CheckBox1, f.Button2, f.Button5, f.Button6, f.Button7, f.Button8}) {
    enabled.push_back(::IsWindowEnabled(c) != 0);
  }
  return enabled;
}
const std::vector<bool> kAllEnabled(13, true);
const std::vector<bool> kAllDisabled(13, false);

// A window of the test's thread that records, when its message arrives, what a callback
// sees: a message posted before a command is handled during it only when the command lets
// pending messages run.
class MessageProbe {
 public:
  explicit MessageProbe(std::function<void()> on_message) : on_message_(std::move(on_message)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CalibrellaTestProbe";
    ::RegisterClassW(&wc);
    hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~MessageProbe() { ::DestroyWindow(hwnd_); }
  void Post() { ::PostMessageW(hwnd_, WM_APP, 0, 0); }
  bool Arrived() const { return arrived_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<MessageProbe*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_APP && self != nullptr) {
      self->arrived_ = true;
      self->on_message_();
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  std::function<void()> on_message_;
  HWND hwnd_;
  bool arrived_ = false;
};

TEST_F(CommandTest, ProcesoWritesTheDarkSeriesOfTheCommandLineTool) {
  std::filesystem::create_directory(PathOf(File("in")));
  const FrameSet set = WriteFrameSet(File("in/"));
  Open();
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Memo1, L"5\r\n45\r\n300\r\n");
  ::SetWindowTextW(form_->Edit1, L"dk");
  ::SetFocus(form_->Button2);

  // Posted before the click, handled while the run lets pending messages run.
  std::vector<bool> during;
  bool running = false;
  MessageProbe probe([&] {
    during = Enabled(*form_);
    running = program_->behaviour.Running();
  });
  probe.Post();
  Click(form_->Button2);

  EXPECT_TRUE(probe.Arrived());
  EXPECT_TRUE(running);
  EXPECT_EQ(during, kAllDisabled);
  EXPECT_EQ(Enabled(*form_), kAllEnabled);
  EXPECT_EQ(::GetFocus(), form_->Button2);
  EXPECT_EQ(TextOf(form_->Label1), kFinishedText);
  const RECT status = PlaceOf(form_->Label1);
  EXPECT_EQ(status.right - status.left, win32::TextWidth(form_->Label1, L"Proceso finalizado"));

  // The same inputs through calibrella-cli.
  std::filesystem::create_directory(PathOf(File("cli")));
  std::wstring command = L"\"" + WindowsPath(CALIBRELLA_CLI_EXE) + L"\" --bias";
  for (const std::string& name : set.bias) command += L" " + Quoted(name);
  command += L" --dark";
  for (const std::string& name : set.darks) command += L" " + Quoted(name);
  command += L" --times 5,45,300 --name dk --out " + Quoted(File("cli"));
  ASSERT_EQ(RunProgram(command), 0u);
  for (const char* name : {"dk_005.fit", "dk_045.fit", "dk_300.fit"}) {
    SCOPED_TRACE(name);
    const std::string ours = ReadBytes(File(name));
    EXPECT_EQ(ours.size(), 2880u * 2);
    EXPECT_EQ(ours, ReadBytes(File(std::string("cli/") + name)));
  }
}

TEST_F(CommandTest, FindingsAreShownInTheReportWindowWhileTheInputsAreLocked) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  Fill(form_->ListBox1, {set.bias.begin(), set.bias.begin() + 9});  // one short of ten
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  ::SetFocus(form_->Button2);

  struct Seen {
    std::string memo, title, status;
    std::vector<bool> enabled;
    bool owner_enabled = true;
    RECT place{};
  };
  Seen first, second;
  bool shown_after_keys = false, closed_by_enter = false;
  std::string memo_after_enter;
  HWND focus_after_tab = nullptr;
  auto read = [this](HWND window, Seen& seen) {
    seen.memo = TextOf(::GetDlgItem(window, win32::TFError::kMemo1));
    seen.title = TextOf(window);
    seen.status = TextOf(form_->Label1);
    seen.enabled = Enabled(*form_);
    seen.owner_enabled = ::IsWindowEnabled(form_->Handle()) != 0;
    ::GetWindowRect(window, &seen.place);
  };
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  {
    ModalWatcher watcher(win32::TFError::kClassName,
                         {[&](HWND window) {
                            read(window, first);
                            // The user moves it, then closes it with "Cerrar".
                            ::SetWindowPos(window, nullptr, 20, 30, 0, 0,
                                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                            ClickDialogButton(window, win32::TFError::kButton1);
                          },
                          [&](HWND window) {
                            read(window, second);
                            // Neither Escape nor Enter in the box closes it: no cancel or
                            // default button; Enter there is a new line.
                            HWND memo = ::GetDlgItem(window, win32::TFError::kMemo1);
                            HWND close = ::GetDlgItem(window, win32::TFError::kButton1);
                            ::PostMessageW(memo, WM_KEYDOWN, VK_ESCAPE, 0);
                            ::PostMessageW(memo, WM_KEYDOWN, VK_RETURN, 0);
                            ::PostMessageW(close, WM_KEYDOWN, VK_ESCAPE, 0);
                            settle();
                            shown_after_keys = ::IsWindowVisible(window) != 0;
                            memo_after_enter = TextOf(memo);
                            // Tab goes from the box to "Cerrar", where Enter clicks it.
                            ::PostMessageW(memo, WM_KEYDOWN, VK_TAB, 0);
                            settle();
                            GUITHREADINFO gui{};
                            gui.cbSize = sizeof gui;
                            ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &gui);
                            focus_after_tab = gui.hwndFocus;
                            ::PostMessageW(close, WM_KEYDOWN, VK_RETURN, 0);
                            settle();
                            closed_by_enter = !::IsWindowVisible(window);
                            if (!closed_by_enter) ::PostMessageW(window, WM_CLOSE, 0, 0);
                          },
                          [&](HWND window) {
                            // The close box does what "Cerrar" does.
                            ::PostMessageW(window, WM_CLOSE, 0, 0);
                          }});
    Click(form_->Button2);
    Click(form_->Button2);
    Click(form_->Button2);
    EXPECT_TRUE(watcher.Finished());
  }
  std::string report;
  for (const std::string& line : program_->engine.Report.Lines()) report += line + "\r\n";
  ASSERT_FALSE(program_->engine.Report.Empty());
  for (const Seen* seen : {&first, &second}) {
    EXPECT_EQ(seen->memo, report);
    EXPECT_EQ(seen->title, "Calibrella - Informe de errores");
    EXPECT_EQ(seen->enabled, kAllDisabled);
    EXPECT_FALSE(seen->owner_enabled);
  }
  EXPECT_TRUE(shown_after_keys);
  EXPECT_EQ(memo_after_enter, "\r\n" + report);  // the caret was at the start
  EXPECT_EQ(focus_after_tab, program_->report->Button1());
  EXPECT_TRUE(closed_by_enter);
  EXPECT_EQ(second.place.left, 20);  // shown again where the user left it
  EXPECT_EQ(second.place.top, 30);
  RECT client;
  ::GetClientRect(program_->report->Handle(), &client);
  EXPECT_EQ(client.right, 475);
  EXPECT_EQ(client.bottom, 349);
  EXPECT_FALSE(::IsWindowVisible(program_->report->Handle()));
  EXPECT_EQ(TextOf(form_->Label1), kStoppedByFindingsText);
  EXPECT_EQ(Enabled(*form_), kAllEnabled);
  EXPECT_TRUE(::IsWindowEnabled(form_->Handle()));
  EXPECT_FALSE(form_->Closed());
}

// What the main window shows on its taskbar button, recorded in place of the system's.
class RecordedTaskbar : public win32::TaskbarProgress {
 public:
  struct Shown {
    State state;
    double done;
  };
  explicit RecordedTaskbar(std::vector<Shown>& shown) : shown_(shown) {}
  void Show(State state, double done) override { shown_.push_back({state, done}); }

 private:
  std::vector<Shown>& shown_;
};

using Bar = win32::TaskbarProgress::State;

// The button's bar fills with the run from nothing to the whole, clears when the run ends,
// and turns red while the report of a run stopped on findings waits for the user.
TEST_F(CommandTest, TheTaskbarButtonFollowsTheRunAndClearsAtItsEnd) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  std::vector<RecordedTaskbar::Shown> shown;
  form_->SetTaskbarProgress(std::make_unique<RecordedTaskbar>(shown));
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Edit1, L"dk");
  Click(form_->Button2);
  ASSERT_EQ(TextOf(form_->Label1), kFinishedText);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.front().state, Bar::kNormal);
  EXPECT_EQ(shown.front().done, 0);
  for (size_t i = 1; i + 1 < shown.size(); ++i) {
    EXPECT_EQ(shown[i].state, Bar::kNormal) << "at " << i;
    EXPECT_GT(shown[i].done, shown[i - 1].done) << "at " << i;
  }
  EXPECT_EQ(shown[shown.size() - 2].done, 1);
  EXPECT_EQ(shown.back().state, Bar::kNone);

  shown.clear();
  Fill(form_->ListBox1, {set.bias.begin(), set.bias.begin() + 9});  // one short of ten
  std::vector<RecordedTaskbar::Shown> under_report;
  {
    ModalWatcher watcher(win32::TFError::kClassName, {[&](HWND window) {
                           under_report = shown;
                           ClickDialogButton(window, win32::TFError::kButton1);
                         }});
    Click(form_->Button2);
    EXPECT_TRUE(watcher.Finished());
  }
  ASSERT_FALSE(under_report.empty());
  EXPECT_EQ(under_report.back().state, Bar::kError);
  ASSERT_EQ(shown.size(), under_report.size() + 1);
  EXPECT_EQ(shown.back().state, Bar::kNone);
}

// The system's taskbar list where there is one (Windows 7 and later) takes the bar; where
// there is none, showing it does nothing. Either way the run goes on.
TEST_F(CommandTest, TheSystemsTaskbarListTakesTheBarOrNothingHappens) {
  Open();
  void* list = nullptr;
  const HRESULT made = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ITaskbarList3, &list);
  if (SUCCEEDED(made) && list != nullptr) static_cast<ITaskbarList3*>(list)->Release();
  std::printf("The system's taskbar list (ITaskbarList3): %s\n",
              SUCCEEDED(made) ? "present" : "missing, or COM not started on this thread");
  const auto taskbar = win32::SystemTaskbarProgress(form_->Handle());
  for (Bar state : {Bar::kNormal, Bar::kError, Bar::kNone}) taskbar->Show(state, 0.5);
  ::PostMessageW(form_->Handle(), win32::TaskbarButtonCreatedMessage(), 0, 0);
  PumpUntil([] { return false; }, 50);
  EXPECT_FALSE(form_->Closed());
}

TEST_F(CommandTest, ARaisedFailureIsShownInAStopBoxAndTheWindowGoesOn) {
  const FrameSet set = WriteFrameSet(Folder());
  // A folder where the first dark file goes: it cannot be replaced.
  ASSERT_TRUE(::CreateDirectoryW(WindowsPath(File("dk_005.fit")).c_str(), nullptr));
  Open();
  Fill(form_->ListBox1, set.bias);
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Memo1, L"5\r\n");
  ::SetWindowTextW(form_->Edit1, L"dk");
  std::string caption, text;
  bool stop_icon = false;
  {
    ModalWatcher watcher(L"#32770", {[&](HWND box) {
                           caption = TextOf(box);
                           text = MessageBoxText(box);
                           HWND icon = ::GetDlgItem(box, 0x0440);
                           stop_icon =
                               reinterpret_cast<HICON>(::SendMessageW(icon, STM_GETICON, 0, 0)) ==
                               ::LoadIconW(nullptr, IDI_HAND);
                           ClickDialogButton(box, IDOK);
                         }});
    Click(form_->Button2);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(caption, kCaption);
  EXPECT_EQ(text, "File access denied.");
  EXPECT_TRUE(stop_icon);
  EXPECT_NE(
      ::GetFileAttributesW(WindowsPath(File("dk_005.fit")).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(Enabled(*form_), kAllEnabled);
  EXPECT_FALSE(form_->Closed());
  ::SetFileAttributesW(WindowsPath(File("dk_005.fit")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(CommandTest, ACloseDuringARunWritesTheTimesAtOnceAndEndsAfterTheRun) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  Fill(form_->ListBox1, {set.bias.begin(), set.bias.begin() + 9});
  Fill(form_->ListBox2, set.darks);
  ::SetWindowTextW(form_->Memo1, L"7\r\n");
  std::string written_under_report;
  {
    ModalWatcher watcher(win32::TFError::kClassName, {[&](HWND window) {
                           // The close box of the main window, while the report is up.
                           ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
                           std::error_code error;
                           if (std::filesystem::exists(PathOf(File("tiempos.ini")), error)) {
                             written_under_report = ReadBytes(File("tiempos.ini"));
                           }
                           ClickDialogButton(window, win32::TFError::kButton1);
                         }});
    Click(form_->Button2);
    EXPECT_TRUE(watcher.Finished());
  }
  EXPECT_EQ(written_under_report, "7\r\n");
  EXPECT_TRUE(PumpUntil([this] { return form_->Closed(); }));
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), "7\r\n");
}

TEST_F(CommandTest, ASettingsFileThatCannotBeWrittenAsksBeforeClosingWithoutIt) {
  WriteBytes(File("tiempos.ini"), "10\r\n");
  ASSERT_TRUE(
      ::SetFileAttributesW(WindowsPath(File("tiempos.ini")).c_str(), FILE_ATTRIBUTE_READONLY));
  Open();
  ::SetWindowTextW(form_->Memo1, L"20\r\n");
  struct Box {
    std::string caption, text, ok, cancel;
  };
  std::vector<Box> boxes;
  auto record = [&](HWND box) {
    boxes.push_back({TextOf(box), MessageBoxText(box), TextOf(::GetDlgItem(box, IDOK)),
                     TextOf(::GetDlgItem(box, IDCANCEL))});
  };
  {
    ModalWatcher watcher(L"#32770", {[&](HWND box) { record(box), ClickDialogButton(box, IDOK); },
                                     [&](HWND box) {
                                       record(box);
                                       ClickDialogButton(box, IDCANCEL);  // "Volver"
                                     },
                                     [&](HWND box) { record(box), ClickDialogButton(box, IDOK); },
                                     [&](HWND box) {
                                       record(box);
                                       ClickDialogButton(box, IDOK);  // "Cerrar"
                                     }});
    ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form_->Closed());
    ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([this] { return form_->Closed(); }));
    EXPECT_TRUE(watcher.Finished());
  }
  ASSERT_EQ(boxes.size(), 4u);
  const std::string cannot = "Cannot create file " + File("tiempos.ini") + ".";
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(boxes[i].caption, kCaption);
    EXPECT_EQ(boxes[i].text, cannot);
  }
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(boxes[i].caption, kCaption);
    EXPECT_EQ(boxes[i].text, kQuitWithoutSettingsText);
    EXPECT_EQ(boxes[i].ok, kQuitButton);
    EXPECT_EQ(boxes[i].cancel, kStayButton);
  }
  EXPECT_EQ(ReadBytes(File("tiempos.ini")), "10\r\n");
  ::SetFileAttributesW(WindowsPath(File("tiempos.ini")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The file-name field of the system's open dialog.
constexpr int kFileNameField = 0x047C;

TEST_F(CommandTest, TheOpenDialogFillsTheListAndOffersTheLastFirstName) {
  const FrameSet set = WriteFrameSet(Folder());
  Open();
  Fill(form_->ListBox2, {"C:\\old.fit"});
  const std::string missing = Backslashed(File("missing.fit"));
  const std::wstring folder = win32::Wide(Backslashed(Folder()));
  std::string offered;
  {
    ModalWatcher watcher(L"#32770",
                         {[&](HWND dialog) {  // "Bias...": a typed name of a file that is not there
                            ::SetDlgItemTextW(dialog, kFileNameField, win32::Wide(missing).c_str());
                            ClickDialogButton(dialog, IDOK);
                          },
                          [&](HWND dialog) {  // "Dark...": cancelled
                            offered = TextOf(::GetDlgItem(dialog, kFileNameField));
                            ClickDialogButton(dialog, IDCANCEL);
                          },
                          [&](HWND dialog) {  // "Dark...": two names in the folder of the frames
                            ::SetDlgItemTextW(dialog, kFileNameField, folder.c_str());
                            ClickDialogButton(dialog, IDOK);
                            std::this_thread::sleep_for(std::chrono::milliseconds(700));
                            ::SetDlgItemTextW(dialog, kFileNameField,
                                              L"\"dark_3.fit\" \"dark_1.fit\"");
                            ClickDialogButton(dialog, IDOK);
                          }});
    Click(form_->Button1);
    EXPECT_EQ(program_->behaviour.Inputs().bias, std::vector<std::string>{missing});
    Click(form_->Button3);
    EXPECT_EQ(program_->behaviour.Inputs().darks, std::vector<std::string>{"C:\\old.fit"});
    Click(form_->Button3);
    EXPECT_TRUE(watcher.Finished());
  }
  // The dialog opens in the folder of the last first name, with that name in the field.
  EXPECT_EQ(offered, "missing.fit");
  std::vector<std::string> darks = program_->behaviour.Inputs().darks;
  ASSERT_EQ(darks.size(), 2u);
  std::sort(darks.begin(), darks.end());  // the dialog decides the order
  const std::string expected_folder = Backslashed(Folder());
  EXPECT_EQ(darks[0], expected_folder + "dark_1.fit");
  EXPECT_EQ(darks[1], expected_folder + "dark_3.fit");
}

}  // namespace
}  // namespace calibrella::test
