// The main window's behaviour with no toolkit: MainForm behind a view that records what it
// is told and answers as a user would. The start-up files, the settings bytes at close,
// the close rules, the run lock, the general error handler, the report window, and the
// menu's commands (the folder opened, the report written and opened, the masters and hot
// pixels saved, the options kept).
#include "ui/MainForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

#include "CalibTestSupport.h"
#include "TestFiles.h"
#include "calib/Calibration.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "ui/FormMenu.h"
#include "ui/StageTexts.h"
#include "ui/WindowHints.h"
#include "ui/WindowOptions.h"
#include "ui/WindowRules.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "outputs/OutputPlan.h"
#endif

namespace calibrella::test {
namespace {

const char kDefaultText[] = "5\n7\n10\n15\n22\n30\n45\n60\n90\n120\n150\n180\n240\n300\n";
const char kDefaultBytes[] =
    "5\r\n7\r\n10\r\n15\r\n22\r\n30\r\n45\r\n60\r\n90\r\n120\r\n150\r\n180\r\n240\r\n300\r\n";
// The application title of the boxes, from the executable's name.
const char kExecutable[] = "/opt/calibrella/CALIBRELLA.EXE";
const char kCaption[] = "Calibrella";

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
  void SetStatusText(const std::string& text) override { status = text; }
  void SetStatusTip(const std::string& text) override { tip = text; }
  void SetProgress(double done) override {
    progress.push_back(done);
    progress_unlocked += !locked;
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
  std::string tip;  // Label1's tooltip, once a command has set one
  bool locked = false;
  // What the user does.
  std::vector<std::string> chosen;  // the dialog's answer; empty: cancelled
  bool dialog_fails = false;
  bool quit_answer = false;
  std::string chosen_folder;            // the folder chooser's answer; empty: cancelled
  bool open_fails = false;              // the system cannot open what it is given
  std::function<void()> during_events;  // runs inside ProcessEvents
  // What happened.
  std::vector<std::string> seen;  // the status text at each ProcessEvents
  std::vector<bool> locks;
  std::vector<double> progress;  // each share of the work the view was given
  int progress_unlocked = 0;     // of them, given while the inputs were not locked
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

enum class Entry { kNone, kFile, kDirectory, kUnreadable };

void Make(const std::string& path, Entry entry, const std::string& bytes) {
  switch (entry) {
    case Entry::kNone:
      break;
    case Entry::kFile:
      WriteBytes(path, bytes);
      break;
    case Entry::kDirectory:
      std::filesystem::create_directory(PathOf(path));
      break;
    case Entry::kUnreadable:  // its reads fail as a broken disk's do
      WriteBytes(path, bytes);
      fault::FailReadsAfter(0, EIO, path);
      break;
  }
}

TEST_F(MainFormTest, StartUpReadsTheSettingsAndLooksForTheMarker) {
  struct Case {
    const char* name;
    Entry settings;
    std::string bytes;
    Entry marker;
    std::string memo;  // Memo1 after the start
    bool expert;
    const char* failure;  // the error box's text, or null
  } cases[] = {
      {"neither file", Entry::kNone, "", Entry::kNone, kDefaultText, false, nullptr},
      {"both files", Entry::kFile, "10\n20", Entry::kFile, "10\n20", true, nullptr},
      {"empty settings file", Entry::kFile, "", Entry::kNone, "", false, nullptr},
      {"CR LF, lone CR, lone LF", Entry::kFile, "5\r\n7\r10\n\r\n", Entry::kNone, "5\n7\n10\n\n",
       false, nullptr},
      {"Windows-1252 bytes", Entry::kFile, std::string("5\xE9\r\n\x80\r\n\x81", 8), Entry::kNone,
       "5\xC3\xA9\n\xE2\x82\xAC\n\xC2\x81", false, nullptr},
      {"settings a directory", Entry::kDirectory, "", Entry::kFile, kDefaultText, true, nullptr},
      {"marker a directory", Entry::kNone, "", Entry::kDirectory, kDefaultText, false, nullptr},
      {"too long for the box: the marker is not looked at", Entry::kFile, std::string(1001, '5'),
       Entry::kFile, kDefaultText, false, "Text exceeds memo capacity."},
      {"unreadable settings: the marker is not looked at", Entry::kUnreadable, "10\r\n",
       Entry::kFile, kDefaultText, false, "Stream read error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    std::filesystem::remove_all(PathOf(Path("encasa.txt")));
    Make(Path("tiempos.ini"), c.settings, c.bytes);
    Make(Path("encasa.txt"), c.marker, "");
    view = FakeView();
    engine.State.ProgramDir.clear();
    Start();
    fault::Clear();
    EXPECT_EQ(view.memo, c.memo);
    EXPECT_EQ(view.expert, c.expert);
    EXPECT_EQ(engine.State.ProgramDir, dir.Dir());  // set before the file is read
    ASSERT_EQ(view.errors.size(), c.failure ? 1u : 0u);
    if (c.failure) {
      EXPECT_EQ(view.errors[0].caption, kCaption);
      EXPECT_EQ(view.errors[0].text, c.failure);
    }
    EXPECT_TRUE(view.status.empty());
    EXPECT_TRUE(view.locks.empty());
  }
}

TEST_F(MainFormTest, CloseWritesTheListByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file at start
    std::optional<std::string> typed;   // Memo1's text set before closing ("" is Borrar)
    std::string after;                  // the file after closing
  } cases[] = {
      {"no file: the 59 bytes of the defaults", std::nullopt, std::nullopt, kDefaultBytes},
      {"Borrar: 0 bytes", std::nullopt, "", ""},
      {"no final break stays so", "10\n20", std::nullopt, "10\r\n20"},
      {"every break becomes CR LF", "10\r20\n30\r", std::nullopt, "10\r\n20\r\n30\r\n"},
      {"two final breaks kept", "300\r\n\r\n", std::nullopt, "300\r\n\r\n"},
      {"blanks kept", " 5 \r\n", std::nullopt, " 5 \r\n"},
      {"Windows-1252 bytes survive", std::string("5\xE9\r\n\x80\xA0\x81", 8), std::nullopt,
       std::string("5\xE9\r\n\x80\xA0\x81", 8)},
      {"typed text in Windows-1252, others as ?", std::nullopt,
       "5\xC3\xA9\n\xE2\x82\xAC\n\xD0\xB6\xF0\x9F\x98\x80", "5\xE9\r\n\x80\r\n??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf(Path("tiempos.ini")));
    if (c.before) WriteBytes(Path("tiempos.ini"), *c.before);
    view = FakeView();
    Start();
    if (c.typed) view.memo = *c.typed;
    EXPECT_TRUE(form->OnCloseRequest());
    EXPECT_EQ(ReadBytes(Path("tiempos.ini")), c.after);
    EXPECT_TRUE(view.errors.empty());
  }
  EXPECT_EQ(sizeof(kDefaultBytes) - 1, 59u);
}

TEST_F(MainFormTest, BorrarEmptiesTheTimesAndNothingElse) {
  Start();
  view.lists[0] = {"/x/b.fit"};
  view.edit = "dk";
  view.status = "VERIFICANDO: /x/b.fit";
  form->Button4Click();
  EXPECT_EQ(view.memo, "");
  EXPECT_TRUE(form->Inputs().times.empty());
  EXPECT_EQ(view.lists[0], std::vector<std::string>{"/x/b.fit"});
  EXPECT_EQ(view.edit, "dk");
  EXPECT_EQ(view.status, "VERIFICANDO: /x/b.fit");
}

TEST_F(MainFormTest, TheFilesFolderIsMadeWhenTheSettingsAreWritten) {
  const std::string folder = dir.Dir() + "datos/calibrella/";
  Start(folder);
  EXPECT_EQ(view.memo, kDefaultText);
  EXPECT_TRUE(form->OnCloseRequest());
  EXPECT_EQ(ReadBytes(folder + "tiempos.ini"), kDefaultBytes);
}

TEST_F(MainFormTest, AFailedWriteKeepsTheWindowOpenUnlessTheUserQuits) {
  struct Case {
    const char* name;
    bool directory;  // a folder in the file's place, else a full disk
    bool quit;       // the answer to the question
    std::string text;
  } cases[] = {
      {"cannot create, stay", true, false, "Cannot create file " + Path("tiempos.ini") + "."},
      {"cannot create, quit", true, true, "Cannot create file " + Path("tiempos.ini") + "."},
      {"disk full, stay", false, false, "Stream write error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    if (c.directory) {
      std::filesystem::create_directory(PathOf(Path("tiempos.ini")));
    } else {
      WriteBytes(Path("tiempos.ini"), "10\r\n20\r\n");
    }
    view = FakeView();
    Start();
    view.memo = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    view.quit_answer = c.quit;
    if (!c.directory) fault::FailWritesAfter(4, ENOSPC);
    EXPECT_EQ(form->OnCloseRequest(), c.quit);
    fault::Clear();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].caption, kCaption);
    EXPECT_EQ(view.errors[0].text, c.text);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].caption, kCaption);
    EXPECT_EQ(view.questions[0].text, kQuitWithoutSettingsText);
    EXPECT_EQ(view.memo, "1\n2\n3\n4\n5\n6\n7\n8\n9\n");  // Memo1 unchanged
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(PathOf(Path("tiempos.ini"))));
    } else {
      EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");  // the old file whole
    }
    if (c.quit) continue;
    // The next close tries again, and succeeds once the file can be written.
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    EXPECT_TRUE(form->OnCloseRequest());
    EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    EXPECT_EQ(view.errors.size(), 1u);
  }
}

TEST_F(MainFormTest, ProcesoLocksTheInputsWhileItRuns) {
  Start();
  FillFrameSet();
  std::vector<bool> locked_during, running_during;
  view.during_events = [&] {
    locked_during.push_back(view.locked);
    running_during.push_back(form->Running());
    // A click that slipped through the lock starts nothing.
    form->Button8Click();
    form->Button2Click();
  };
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  ASSERT_FALSE(locked_during.empty());
  EXPECT_EQ(locked_during, std::vector<bool>(locked_during.size(), true));
  EXPECT_EQ(running_during, std::vector<bool>(running_during.size(), true));
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  EXPECT_FALSE(form->Running());
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(view.reports.empty());
  for (const char* name : {"dk_005.fit", "dk_300.fit"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsFile(name));
  }
  EXPECT_EQ(view.seen.back(), kFinishedText);  // the last text reached the screen
}

// The progress the view hears (the Windows taskbar button's bar): from the start of the
// run to all of it, only ever growing, in steps of at least a thousandth, only while the
// inputs are locked; a command after it starts from nothing again.
TEST_F(MainFormTest, TheRunsProgressGrowsToTheWholeWhileTheInputsAreLocked) {
  Start();
  FillFrameSet();
  form->Button2Click();
  ASSERT_GE(view.progress.size(), 3u);
  EXPECT_EQ(view.progress.front(), 0);
  EXPECT_EQ(view.progress.back(), 1);
  for (size_t i = 1; i < view.progress.size(); ++i) {
    EXPECT_GE(view.progress[i] - view.progress[i - 1], 0.001 - 1e-12) << "at " << i;
  }
  EXPECT_EQ(view.progress_unlocked, 0);

  view.progress.clear();
  form->Button8Click();  // "Hace Darks" alone: 14 files
  ASSERT_EQ(view.progress.size(), 14u);
  EXPECT_EQ(view.progress.front(), 0);
  EXPECT_DOUBLE_EQ(view.progress.back(), 0.928);  // the 14th file starts at 13/14
  EXPECT_EQ(view.progress_unlocked, 0);
}

TEST_F(MainFormTest, TheLastTextOfEveryStageReachesTheScreen) {
  Start();
  FillFrameSet();
  const std::vector<std::string> last_of_stage = LastTextOfEachStage(form->Inputs());
  ASSERT_GE(last_of_stage.size(), 7u);  // six stages and the outcome
  form->Button2Click();
  for (const std::string& text : last_of_stage) {
    SCOPED_TRACE(text);
    EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), text), view.seen.end());
  }
}

TEST_F(MainFormTest, CloseDuringARunWritesAtOnceAndClosesAfterTheRun) {
  struct Case {
    const char* name;
    bool writable;
    bool quit;    // the answer when the write fails
    bool closes;  // the window closes when the run ends
  } cases[] = {
      {"written", true, false, true},
      {"write failed, the user quits", false, true, true},
      {"write failed, the user stays", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    if (!c.writable) std::filesystem::create_directory(PathOf(Path("tiempos.ini")));
    view = FakeView();
    Start();
    FillFrameSet();
    view.quit_answer = c.quit;
    std::optional<bool> accepted;
    bool written_at_once = false;
    view.during_events = [&] {
      if (accepted) return;
      accepted = form->OnCloseRequest();
      written_at_once = IsFile("tiempos.ini");
      // Gone again: a second write at the end would bring it back.
      if (written_at_once) std::filesystem::remove(PathOf(Path("tiempos.ini")));
    };
    form->Button2Click();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(*accepted);  // the run goes on
    EXPECT_EQ(written_at_once, c.writable);
    EXPECT_EQ(view.status, kFinishedText);
    EXPECT_TRUE(IsFile("dk_300.fit"));
    EXPECT_EQ(view.close_calls, c.closes ? 1 : 0);
    EXPECT_EQ(view.closed, c.closes);
    EXPECT_FALSE(IsFile("tiempos.ini"));  // written once only
    EXPECT_EQ(view.errors.size(), c.writable ? 0u : 1u);
    EXPECT_EQ(view.questions.size(), c.writable ? 0u : 1u);
  }
}

TEST_F(MainFormTest, FindingsShowTheReportThenTheOutcome) {
  Start();
  FillFrameSet();
  view.lists[0].pop_back();  // nine bias frames, one short of ten
  form->Button2Click();
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0], (std::vector<std::string>{"Son necesarios 10 Bias o m\xC3\xA1s", ""}));
  EXPECT_EQ(view.status_under_report, "");  // the outcome comes once the report is closed
  EXPECT_TRUE(view.locked_under_report);
  EXPECT_EQ(view.status, kStoppedByFindingsText);
  EXPECT_FALSE(IsFile("dk_005.fit"));
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(MainFormTest, ExpertVerificaShowsTheReportOnlyWithFindings) {
  Start();
  FillFrameSet();
  form->Button5Click();
  EXPECT_TRUE(view.reports.empty());
  EXPECT_EQ(view.status, "VERIFICANDO: " + view.lists[1].back());
  view.memo = "abc\n";
  view.checked = false;
  form->Button5Click();
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0], (std::vector<std::string>{"Error en formato de tiempos para Darks",
                                                       "Por favor, revisa la lista", ""}));
}

TEST_F(MainFormTest, ARaisedFailureShowsInTheErrorBoxAndUnlocks) {
  Start();
  FillFrameSet(/*damage_last_dark=*/true);
  form->Button2Click();
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].caption, kCaption);
  EXPECT_EQ(view.errors[0].text, "'' is not a valid floating point value.");
  EXPECT_EQ(view.status, "VERIFICANDO: " + view.lists[1].back());  // no outcome text
  EXPECT_EQ(view.seen.back(), view.status);                        // on screen before the box
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  EXPECT_FALSE(form->Running());
  EXPECT_TRUE(view.reports.empty());
}

TEST(MainFormFailureText, PlatformTextsWithTheClosingPointRule) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string text;
  } cases[] = {
      {"a point added", std::make_exception_ptr(EFCreateError("C:\\x\\tiempos.ini")),
       "Cannot create file C:\\x\\tiempos.ini."},
      {"ends with a point", std::make_exception_ptr(std::runtime_error("Hecho.")), "Hecho."},
      {"ends below the point", std::make_exception_ptr(std::runtime_error("(4)")), "(4)"},
      {"empty", std::make_exception_ptr(std::runtime_error("")), ""},
      {"memory exhausted", std::make_exception_ptr(std::bad_alloc()), "Out of memory."},
      {"not a std::exception", std::make_exception_ptr(42), "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MainForm::FailureText(c.failure), c.text);
  }
}

TEST_F(MainFormTest, PickingFilesReplacesTheListOrKeepsIt) {
  struct Case {
    const char* name;
    void (MainForm::*click)();
    int list;
    std::vector<std::string> chosen;
    bool fails;
    std::vector<std::string> after;
    size_t errors;
  } cases[] = {
      {"Bias: a new choice replaces",
       &MainForm::Button1Click,
       0,
       {"/n/a.fit", "/n/b.fit"},
       false,
       {"/n/a.fit", "/n/b.fit"},
       0},
      {"Dark: one file", &MainForm::Button3Click, 1, {"/n/c.fts"}, false, {"/n/c.fts"}, 0},
      {"cancelled: kept", &MainForm::Button1Click, 0, {}, false, {"/old/1.fit", "/old/2.fit"}, 0},
      {"dialog failed: kept, shown", &MainForm::Button3Click, 1, {}, true, {"/old/2.fit"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = FakeView();
    Start();
    view.lists[0] = {"/old/1.fit", "/old/2.fit"};
    view.lists[1] = {"/old/2.fit"};
    const std::vector<std::string> other = view.lists[1 - c.list];
    view.chosen = c.chosen;
    view.dialog_fails = c.fails;
    ((*form).*c.click)();
    EXPECT_EQ(view.lists[c.list], c.after);
    EXPECT_EQ(view.lists[1 - c.list], other);
    EXPECT_EQ(view.errors.size(), c.errors);
    EXPECT_TRUE(view.locks.empty());
  }
}

TEST_F(MainFormTest, ADropReplacesTheListAsANewChoiceDoes) {
  const std::string folder = Path("noche");
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  std::filesystem::create_directories(PathOf(folder + "/sub"));
  for (const char* name : {"b_2.FIT", "a_1.fit", "notas.txt", "c.fts", "sub/d.fit"})
    WriteBytes(folder + "/" + name, "x");
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::vector<std::string> after;
  } cases[] = {
      {"files as given", {"/n/z.fit", "/n/a.fit"}, {"/n/z.fit", "/n/a.fit"}},
      {"a folder gives its frames by name, after the system's separator",
       {folder},
       {folder + sep + "a_1.fit", folder + sep + "b_2.FIT", folder + sep + "c.fts"}},
      {"a folder and a file",
       {folder + "/", "/n/z.fit"},
       {folder + "/a_1.fit", folder + "/b_2.FIT", folder + "/c.fts", "/n/z.fit"}},
      {"a folder without frames: kept", {folder + "/sub/none"}, {folder + "/sub/none"}},
      {"nothing: kept", {}, {"/old/1.fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = FakeView();
    Start();
    view.lists[0] = {"/old/1.fit"};
    view.lists[1] = {"/old/2.fit"};
    form->DropOnList(FormList::kBias, c.dropped);
    EXPECT_EQ(view.lists[0], c.after);
    EXPECT_EQ(view.lists[1], std::vector<std::string>{"/old/2.fit"});
    EXPECT_TRUE(view.errors.empty());
  }
  // While a command runs the lists take nothing.
  view.during_events = [&] { form->DropOnList(FormList::kDarks, {"/n/late.fit"}); };
  form->Button2Click();
  EXPECT_EQ(view.lists[1], std::vector<std::string>{"/old/2.fit"});
}

TEST_F(MainFormTest, AfterDarksAreWrittenTheStatusLineTellsWhere) {
  Start();
  FillFrameSet();
  EXPECT_EQ(view.tip, "");
  form->Button8Click();  // no masters yet: a failure, no darks
  EXPECT_EQ(view.tip, "");
  view.edit = "noche/dk";
  std::filesystem::create_directory(PathOf(Path("noche")));
  form->Button2Click();
  EXPECT_EQ(view.status, "Proceso finalizado");
  EXPECT_EQ(view.tip, DarksFolderTip(dir.Dir() + "noche/"));
  view.edit = "dk";
  form->Button8Click();
  EXPECT_EQ(view.tip, DarksFolderTip(dir.Dir()));
}

TEST_F(MainFormTest, InputsAreTheControlsAsTheyStand) {
  Start();
  view.lists[0] = {"/d/b1.fit", "/d/b2.fit"};
  view.lists[1] = {"/d/d1.fit"};
  view.memo = "5\n\n 7\n";
  view.edit = " dk ";
  view.checked = false;
  const CalibrationInputs in = form->Inputs();
  EXPECT_EQ(in.bias, (std::vector<std::string>{"/d/b1.fit", "/d/b2.fit"}));
  EXPECT_EQ(in.darks, (std::vector<std::string>{"/d/d1.fit"}));
  EXPECT_EQ(in.times, (std::vector<std::string>{"5", "", " 7"}));
  EXPECT_EQ(in.base_name, " dk ");
  EXPECT_FALSE(in.minimum_count);
}

// The menu (ui/FormMenu.h): its items' rules, its commands, its options.

const menu::Item& Item(const char* name) {
  const menu::Item* item = menu::Find(name);
  EXPECT_NE(item, nullptr) << name;
  return *item;
}

// The items as a user finds them: enabled, and checked.
std::vector<bool> EnabledItems(const MainForm& form) {
  std::vector<bool> enabled;
  for (const menu::Item& item : menu::MainMenu())
    if (item.kind != menu::Kind::kSeparator) enabled.push_back(form.MenuEnabled(item));
  return enabled;
}

// A file's bytes with the card "DATE    = ..." (the time the file was written) blanked.
std::string WithoutDate(std::string bytes) {
  for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    if (bytes.compare(at, 3, "END") == 0 && bytes[at + 3] == ' ') break;
    if (bytes.compare(at, 9, "DATE    =") == 0) bytes.replace(at, 80, std::string(80, ' '));
  }
  return bytes;
}

// The separator the program ends a chosen folder's name with.
#ifdef _WIN32
constexpr char kFolderEnd[] = "\\";
#else
constexpr char kFolderEnd[] = "/";
#endif

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using FormMenuTest = MainFormTest;

TEST_F(FormMenuTest, CheckItemsAreKeptInTheirOwnFileNeverInTheTimes) {
  WriteBytes(Path("tiempos.ini"), "10\r\n20\r\n");
  Start();
  const menu::Item& provenance = Item("MenuProvenance");
  const menu::Item& reject = Item("MenuRejectOutliers");
  EXPECT_FALSE(form->MenuChecked(provenance));  // off by default
  EXPECT_FALSE(form->MenuChecked(reject));
  EXPECT_FALSE(IsFile(kOptionsFile));
  form->MenuChoose(provenance);
  EXPECT_TRUE(form->MenuChecked(provenance));
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=0\r\n");
  form->MenuChoose(reject);
  form->MenuChoose(provenance);
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=0\r\nrechazar_atipicos=1\r\n");
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");
  // Read at the next start; closing writes the times alone.
  view = FakeView();
  Start();
  EXPECT_FALSE(form->MenuChecked(provenance));
  EXPECT_TRUE(form->MenuChecked(reject));
  EXPECT_TRUE(form->OnCloseRequest());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");
}

TEST_F(FormMenuTest, AnOptionThatCannotBeKeptStaysAsItWas) {
  std::filesystem::create_directory(PathOf(Path(kOptionsFile)));  // a folder in its place
  Start();
  const menu::Item& provenance = Item("MenuProvenance");
  form->MenuChoose(provenance);
  EXPECT_FALSE(form->MenuChecked(provenance));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].caption, kCaption);
  EXPECT_EQ(view.errors[0].text, "Cannot create file " + Path(kOptionsFile) + ".");
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
}

TEST_F(FormMenuTest, ItemsAreEnabledByTheirRulesAndNoneWhileACommandRuns) {
  Start();
  // Open the folder, the report, the masters, the check against real darks, the two options.
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, false, false, false, true, true}));
  FillFrameSet();
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, false, false, true, true}));
  std::vector<std::vector<bool>> during;
  view.during_events = [&] {
    during.push_back(EnabledItems(*form));
    form->MenuChoose(Item("MenuProvenance"));  // slipped through: does nothing
  };
  form->Button2Click();
  ASSERT_FALSE(during.empty());
  for (const std::vector<bool>& enabled : during) EXPECT_EQ(enabled, std::vector<bool>(6, false));
  EXPECT_FALSE(form->MenuChecked(Item("MenuProvenance")));
#ifdef CALIBRELLA_WITH_REPORTS
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, true, true, true, true}));
  // A run stopped by its findings leaves no masters to save.
  view.during_events = nullptr;
  view.lists[0].pop_back();
  form->Button2Click();
  EXPECT_EQ(view.status, kStoppedByFindingsText);
  EXPECT_EQ(EnabledItems(*form), (std::vector<bool>{true, true, false, false, true, true}));
#endif
}

TEST_F(FormMenuTest, PlainProcesoGathersNothing) {
  Start();
  FillFrameSet();
  bool observed = false;
  view.during_events = [&] { observed = observed || engine.Observer != nullptr; };
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  EXPECT_FALSE(observed);
  EXPECT_EQ(engine.Observer, nullptr);
  EXPECT_FALSE(IsFile("dk_informe.html"));
  EXPECT_FALSE(IsFile(kOptionsFile));
}

TEST_F(FormMenuTest, OpensTheDarkFilesFolder) {
  const std::string files = dir.Dir() + "datos/";
  Start(files);
  view.edit = "dk";
  EXPECT_EQ(form->DarkFolder(), files);
  form->MenuChoose(Item("MenuDarkFolder"));
  EXPECT_TRUE(std::filesystem::is_directory(PathOf(files)));  // made, as a run would
  EXPECT_EQ(view.opened, std::vector<std::string>{files});
  EXPECT_EQ(view.status, "Carpeta de los darks: " + files);
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  // A base name with a folder of its own: that folder, when it is there.
  view.edit = "noche/dk";
  EXPECT_EQ(form->DarkFolder(), files + "noche/");
  EXPECT_EQ(form->ReportFile(), files + "noche/dk_informe.html");
  form->MenuChoose(Item("MenuDarkFolder"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0].text, "No existe la carpeta " + files + "noche/.");
  EXPECT_EQ(view.opened.size(), 1u);
  // The system's refusal goes through the general error handler too.
  view.edit = "dk";
  view.open_fails = true;
  form->MenuChoose(Item("MenuDarkFolder"));
  ASSERT_EQ(view.errors.size(), 2u);
  EXPECT_EQ(view.errors[1].text, "El sistema no abre " + files + ".");
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, TheLastRunSaysWhereItsDarksWent) {
  Start();
  FillFrameSet();
  view.edit = "";
  EXPECT_EQ(form->ReportFile(), dir.Dir() + "informe.html");
  view.edit = "dk";
  form->Button2Click();
  view.edit = "otro/nombre";  // typed after the run: the run's files stay where they are
  EXPECT_EQ(form->DarkFolder(), dir.Dir());
  EXPECT_EQ(form->ReportFile(), dir.Dir() + "dk_informe.html");
}

#ifdef CALIBRELLA_WITH_REPORTS

TEST_F(FormMenuTest, QualityReportReadsTheFramesAgainAfterAPlainRun) {
  Start();
  FillFrameSet();
  form->Button2Click();
  view.seen.clear();
  view.locks.clear();
  std::vector<bool> locked_during;
  view.during_events = [&] { locked_during.push_back(view.locked); };
  form->MenuChoose(Item("MenuQualityReport"));
  EXPECT_TRUE(view.errors.empty()) << view.errors[0].text;
  const std::string page = Path("dk_informe.html");
  ASSERT_TRUE(IsFile("dk_informe.html"));
  EXPECT_EQ(view.opened, std::vector<std::string>{page});
  EXPECT_EQ(view.status, "Informe de calidad: " + page);
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  ASSERT_FALSE(locked_during.empty());
  EXPECT_EQ(locked_during, std::vector<bool>(locked_during.size(), true));
  // The frames read again, with the stacking's texts (the last of each kind reaches the
  // screen); then the page.
  EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), "LEYENDO BIAS: " + view.lists[0].back()),
            view.seen.end());
  EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), "LEYENDO DARK: " + view.lists[1].back()),
            view.seen.end());
  EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), "GRABANDO: dk_informe.html"),
            view.seen.end());
  const std::string html = ReadBytes(page);
  EXPECT_TRUE(Contains(html, "<html"));
  EXPECT_TRUE(Contains(html, kFinishedText));  // the run's outcome
  EXPECT_TRUE(Contains(html, "dark_9.fit"));
  EXPECT_TRUE(Contains(html, "dk_informe.html"));  // asked for, at the top
}

TEST_F(FormMenuTest, QualityReportBeforeAnyRunListsTheFrames) {
  Start();
  FillFrameSet();
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  const std::string html = ReadBytes(Path("dk_informe.html"));
  EXPECT_TRUE(Contains(html, "bias_0.fit"));
  EXPECT_TRUE(Contains(html,
                       "Sin \xC2\xAB"
                       "Proceso\xC2\xBB en esta sesi\xC3\xB3n"));
}

TEST_F(FormMenuTest, QualityReportThatCannotBeWrittenShowsItsFile) {
  Start();
  FillFrameSet();
  form->Button2Click();
  std::filesystem::create_directory(PathOf(Path("dk_informe.html")));
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_TRUE(Contains(view.errors[0].text,
                       "No se puede escribir el informe HTML " + Path("dk_informe.html")))
      << view.errors[0].text;
  EXPECT_TRUE(view.opened.empty());
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, CheckRealDarksComparesTheChosenDarksWithTheLastRunsMasters) {
  Start();
  FillFrameSet();
  form->Button2Click();
  ASSERT_EQ(view.status, kFinishedText);
  // Real darks of other exposures, as the masters predict them (dark current about
  // 1.07 ADU/s over a bias of 1000), and one of another size, which is named and skipped.
  const std::string real30 = Path("real_30.fit"), real120 = Path("real_120.fit");
  const std::string wide = Path("real_wide.fit");
  WriteFrame(real30, 4, 3, std::vector<uint16_t>(12, 1032), "30", "-10.0");
  WriteFrame(real120, 4, 3, std::vector<uint16_t>(12, 1129), "120", "-10.0");
  WriteFrame(wide, 5, 3, std::vector<uint16_t>(15, 1129), "120", "-10.0");
  // Cancelled: nothing read, nothing written.
  view.chosen.clear();
  form->MenuChoose(Item("MenuCheckDarks"));
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(IsFile("dk_comprobacion.html"));
  view.chosen = {real30, real120, wide};
  view.seen.clear();
  form->MenuChoose(Item("MenuCheckDarks"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  const std::string page = Path("dk_comprobacion.html");
  EXPECT_EQ(view.opened, std::vector<std::string>{page});
  EXPECT_EQ(view.status, "Comprobaci\xC3\xB3n con darks reales: " + page);
  EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), "GRABANDO: dk_comprobacion.html"),
            view.seen.end());
  const std::string html = ReadBytes(page);
  EXPECT_TRUE(Contains(html, "Darks reales frente a los sintéticos"));
  EXPECT_TRUE(Contains(html, "real_120.fit"));
  EXPECT_TRUE(Contains(html, "Dark real sin comparar: " + wide));
  EXPECT_TRUE(IsFile("dk_no_escalan.lst"));
}

TEST_F(FormMenuTest, SaveMastersWritesWhatTheCommandLineWrites) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string folder = dir.Dir() + "masters";
  // Cancelled: nothing.
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_EQ(view.folder_questions.size(), 1u);
  EXPECT_EQ(view.folder_questions[0].caption, "Guardar masters y p\xC3\xADxeles calientes");
  EXPECT_EQ(view.folder_questions[0].text, dir.Dir());  // the dark files' folder
  EXPECT_FALSE(std::filesystem::exists(PathOf(folder)));
  EXPECT_TRUE(view.errors.empty());
  // Chosen: the masters, the hot list and its mask.
  std::filesystem::create_directory(PathOf(folder));
  view.chosen_folder = folder;
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  EXPECT_EQ(view.status, "Masters y p\xC3\xADxeles calientes guardados en " + folder + kFolderEnd);
  EXPECT_EQ(view.folder_questions.back().text, dir.Dir());
  form->MenuChoose(Item("MenuSaveMasters"));  // the chooser opens in the last folder now
  EXPECT_EQ(view.folder_questions.back().text, folder + kFolderEnd);

  // The command line's files: the same frames through the same plan, in a run.
  ScratchDir other;
  Calibration cli;
  cli.State.ProgramDir = other.Dir();
  report::OutputOptions options;
  options.masters_dir = other.Dir();
  options.hot_pixels = other.File("hot_pixels.lst");
  const CalibrationInputs in = form->Inputs();
  report::RunOutputs outputs(options, in, cli);
  outputs.Prepare(other.Dir(), {});
  outputs.Attach();
  RecordingSink sink;
  cli.Proceso(outputs.StackInputs(), sink, [] {});
  for (const char* name :
       {"bias_master.fit", "thermal_master.fit", "hot_pixels.lst", "hot_pixels_mask.fit"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::is_regular_file(PathOf(folder + "/" + name)));
    EXPECT_EQ(WithoutDate(ReadBytes(folder + "/" + name)),
              WithoutDate(ReadBytes(other.File(name))));
  }
}

TEST_F(FormMenuTest, SaveMastersIntoAFolderThatCannotTakeThem) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string folder = dir.Dir() + "masters/";
  std::filesystem::create_directories(PathOf(folder + "bias_master.fit"));  // a folder there
  view.chosen_folder = folder;
  form->MenuChoose(Item("MenuSaveMasters"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_TRUE(Contains(view.errors[0].text, folder + "bias_master.fit")) << view.errors[0].text;
  EXPECT_FALSE(IsFile("masters/thermal_master.fit"));  // none of the set is left
  EXPECT_FALSE(IsFile("masters/hot_pixels.lst"));
  EXPECT_FALSE(form->Running());
}

TEST_F(FormMenuTest, ProvenanceCardsGoIntoTheDarksWhenChecked) {
  Start();
  FillFrameSet();
  form->Button2Click();
  const std::string plain = ReadBytes(Path("dk_060.fit"));
  EXPECT_FALSE(Contains(plain, "HISTORY"));
  form->MenuChoose(Item("MenuProvenance"));
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  const std::string carded = ReadBytes(Path("dk_060.fit"));
  EXPECT_TRUE(Contains(carded, "HISTORY"));
  EXPECT_TRUE(Contains(carded, "NCOMBINE"));
  // Off again: the bytes of a plain run.
  form->MenuChoose(Item("MenuProvenance"));
  form->Button2Click();
  EXPECT_EQ(ReadBytes(Path("dk_060.fit")), plain);
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(FormMenuTest, RejectOutliersLeavesTheOddFrameOutOfTheMasters) {
  Start();
  FillFrameSet();
  // A dark with a light leak.
  WriteFrame(view.lists[1][4], 4, 3, std::vector<uint16_t>(12, 3000), "60", "-10.0");
  form->MenuChoose(Item("MenuRejectOutliers"));
  form->Button2Click();
  EXPECT_EQ(view.status, kFinishedText);
  EXPECT_TRUE(view.errors.empty());
  // The lists without that frame, as the engine alone stacks them.
  CalibrationInputs without = form->Inputs();
  without.darks.erase(without.darks.begin() + 4);
  without.minimum_count = false;
  ScratchDir other;
  Calibration alone;
  alone.State.ProgramDir = other.Dir();
  RecordingSink sink;
  alone.Proceso(without, sink, [] {});
  EXPECT_EQ(ReadBytes(Path("dk_300.fit")), ReadBytes(other.File("dk_300.fit")));
  // Stacked, the frame would have changed them.
  ScratchDir stacked;
  Calibration with;
  with.State.ProgramDir = stacked.Dir();
  with.Proceso(form->Inputs(), sink, [] {});
  EXPECT_NE(ReadBytes(Path("dk_300.fit")), ReadBytes(stacked.File("dk_300.fit")));
  // The report of those lists says so, from the statistics the run kept.
  view.seen.clear();
  form->MenuChoose(Item("MenuQualityReport"));
  ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
  for (const std::string& text : view.seen) EXPECT_FALSE(Contains(text, "LEYENDO")) << text;
  EXPECT_TRUE(Contains(ReadBytes(Path("dk_informe.html")), "dark_4.fit"));
}

#endif  // CALIBRELLA_WITH_REPORTS

}  // namespace
}  // namespace calibrella::test
