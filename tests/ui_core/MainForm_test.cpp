// The main window's behaviour with no toolkit: MainForm behind a view that records what it
// is told and answers as a user would. The start-up files, the settings bytes at close,
// the close rules, the run lock, the general error handler and the report window.
#include "ui/MainForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

#include "TestFiles.h"
#include "calib/Calibration.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "ui/WindowRules.h"
#include "ui_core/FormTestSupport.h"
#include "ui_core/StageTexts.h"

namespace calibrella::test {
namespace {

// Memo1 holds its lines with a lone LF, the file with CR LF, so the same fourteen times are needed
// in both forms.
const char kDefaultText[] = "5\n7\n10\n15\n22\n30\n45\n60\n90\n120\n150\n180\n240\n300\n";
const char kDefaultBytes[] =
    "5\r\n7\r\n10\r\n15\r\n22\r\n30\r\n45\r\n60\r\n90\r\n120\r\n150\r\n180\r\n240\r\n300\r\n";
// What stands at a path before the window starts; kUnreadable is a file that exists but whose
// reads fail.
enum class Entry { kNone, kFile, kDirectory, kUnreadable };

// Expects the path to be free: kNone removes nothing, so each row of a table must first delete
// what the row before it left.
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
      // The file is written first, so that it is there to be found and only reading it fails. The
      // fault is tied to this path and stays set until fault::Clear.
      fault::FailReadsAfter(0, EIO, path);
      break;
  }
}

// The settings come before the marker, and a failure while loading them ends the start-up with the
// default times in Memo1. A directory under either name counts as no file: it gives the defaults
// or leaves the expert controls hidden, with no error box.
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
    // remove_all, because an earlier row may have left a directory here.
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    std::filesystem::remove_all(PathOf(Path("encasa.txt")));
    Make(Path("tiempos.ini"), c.settings, c.bytes);
    Make(Path("encasa.txt"), c.marker, "");
    // The view is reset in place, since the form works on this very object; its form pointer is
    // null until Start sets it again.
    view = FakeView();
    // The rows share one engine, so without this the folder set by the row before would satisfy
    // the check below.
    engine.State.ProgramDir.clear();
    Start();
    fault::Clear();
    // The byte 0x81 has no character in Windows-1252 and is carried as U+0081, the bytes C2 81
    // here. The row of 1001 characters passes the view's capacity of 1000 by one, which makes
    // SetMemoText throw.
    EXPECT_EQ(view.memo, c.memo);
    EXPECT_EQ(view.expert, c.expert);
    EXPECT_EQ(engine.State.ProgramDir, dir.Dir());  // set before the file is read
    // ASSERT rather than EXPECT, because errors[0] is read next and must exist.
    ASSERT_EQ(view.errors.size(), c.failure ? 1u : 0u);
    if (c.failure) {
      EXPECT_EQ(view.errors[0].caption, kCaption);
      EXPECT_EQ(view.errors[0].text, c.failure);
    }
    EXPECT_TRUE(view.status.empty());
    EXPECT_TRUE(view.locks.empty());
  }
}

// Closing writes Memo1's text, not a cleaned list of times: blanks, empty lines and a missing
// final break all survive a start and a close. Only the kind of line break changes, to CR LF.
TEST_F(MainFormTest, CloseWritesTheListByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file at start
    // Null leaves Memo1 as the start-up filled it, which differs from "", an emptied box that must
    // give an empty file and not the defaults.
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
  // The 14 times have 31 digits, and 14 breaks of two bytes add 28; the subtraction drops the
  // literal's closing zero byte.
  EXPECT_EQ(sizeof(kDefaultBytes) - 1, 59u);
}

TEST_F(MainFormTest, BorrarEmptiesTheTimesAndNothingElse) {
  Start();
  view.lists[0] = {"/x/b.fit"};
  view.edit = "dk";
  view.status = "VERIFICANDO: /x/b.fit";
  form->Button4Click();
  EXPECT_EQ(view.memo, "");
  // An empty box gives no lines at all, not one empty line.
  EXPECT_TRUE(form->Inputs().times.empty());
  EXPECT_EQ(view.lists[0], std::vector<std::string>{"/x/b.fit"});
  EXPECT_EQ(view.edit, "dk");
  EXPECT_EQ(view.status, "VERIFICANDO: /x/b.fit");
}

TEST_F(MainFormTest, TheFilesFolderIsMadeWhenTheSettingsAreWritten) {
  // Neither of the two nested folders exists yet, so writing the settings has to make both.
  const std::string folder = dir.Dir() + "datos/calibrella/";
  Start(folder);
  EXPECT_EQ(view.memo, kDefaultText);
  EXPECT_TRUE(form->OnCloseRequest());
  EXPECT_EQ(ReadBytes(folder + "tiempos.ini"), kDefaultBytes);
}

// OnCloseRequest returns whether the window may close: true after a good write, otherwise the
// user's answer to the question that follows the error box.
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
    // Set only after the old file is written and the form started, so that it strikes the write at
    // closing. The nine times take 27 bytes, so the write breaks off partway.
    if (!c.directory) fault::FailWritesAfter(4, ENOSPC);
    EXPECT_EQ(form->OnCloseRequest(), c.quit);
    // Cleared before the file is read back and before the second attempt, which must be able to
    // write.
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
      // Ten bytes of the old list, untouched by the new text that was cut short.
      EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");  // the old file whole
    }
    if (c.quit) continue;
    // The next close tries again, and succeeds once the file can be written.
    std::filesystem::remove_all(PathOf(Path("tiempos.ini")));
    EXPECT_TRUE(form->OnCloseRequest());
    EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    // Still the one error from the first attempt: the second close adds no box.
    EXPECT_EQ(view.errors.size(), 1u);
  }
}

// The run calls ProcessEvents as it goes, and the view then calls during_events, so these clicks
// arrive inside Button2Click itself. If Running did not hold them back, the inner Button2Click
// would start a run within the run.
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
  // Without this the two comparisons below would pass on empty lists, having seen nothing.
  ASSERT_FALSE(locked_during.empty());
  EXPECT_EQ(locked_during, std::vector<bool>(locked_during.size(), true));
  EXPECT_EQ(running_during, std::vector<bool>(running_during.size(), true));
  // Exactly one lock and one release: the clicks made during the run must not add a pair of their
  // own or unlock early.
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

// The view notes the status text at each ProcessEvents, so a text that is replaced before the next
// call never enters seen. That is how a stage's last text could be set and still not be shown.
TEST_F(MainFormTest, TheLastTextOfEveryStageReachesTheScreen) {
  Start();
  FillFrameSet();
  // The engine runs alone first, in a folder of its own, and so leaves no darks where the form
  // will write.
  const std::vector<std::string> last_of_stage = LastTextOfEachStage(form->Inputs());
  // Guards the loop below, which would prove little with few texts or none.
  ASSERT_GE(last_of_stage.size(), 7u);  // six stages and the outcome
  form->Button2Click();
  for (const std::string& text : last_of_stage) {
    SCOPED_TRACE(text);
    EXPECT_NE(std::find(view.seen.begin(), view.seen.end(), text), view.seen.end());
  }
}

// A close request during a run is refused at once, but the settings are written and any question
// asked right then. The form remembers the outcome and calls CloseWindow when the run ends; the
// view answers with a second OnCloseRequest, which must accept without writing or asking again.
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
      // ProcessEvents comes many times in a run; only the first one makes the request.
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
    // Holds in the failed rows too, where a directory has the name and IsFile accepts regular
    // files only.
    EXPECT_FALSE(IsFile("tiempos.ini"));  // written once only
    // One box and one question at most, although the rows that close pass through OnCloseRequest
    // twice.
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
  // ShowReport copies the status and the lock as they are when it is called, which lets the test
  // see the order: report first, inputs still locked, then the outcome text.
  EXPECT_EQ(view.status_under_report, "");  // the outcome comes once the report is closed
  EXPECT_TRUE(view.locked_under_report);
  EXPECT_EQ(view.status, kStoppedByFindingsText);
  EXPECT_FALSE(IsFile("dk_005.fit"));
  EXPECT_EQ(view.locks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(view.errors.empty());
}

// Here a check without findings leaves the status on the last dark looked at, with no outcome
// text. The second click has a time that is not a number, and its report is the only one in the
// list.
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

// The last dark has an empty exposure, so its conversion to a number throws in the middle of the
// checks. The lock must be released on this path as on the normal one, or the window would stay
// unusable.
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

// A point is added only when the last character sorts after "." in the character table. The "i" of
// "tiempos.ini" does, while ")" is 0x29, below the point's 0x2E, and stays bare. An empty text
// stays empty, and the fixed "Unknown exception" gets no point.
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
    // A pointer to the handler, so that one loop can click either button; list is the index of the
    // list that button fills.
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
    // Copied before the click, to show that the other list is not touched.
    const std::vector<std::string> other = view.lists[1 - c.list];
    view.chosen = c.chosen;
    view.dialog_fails = c.fails;
    ((*form).*c.click)();
    EXPECT_EQ(view.lists[c.list], c.after);
    EXPECT_EQ(view.lists[1 - c.list], other);
    EXPECT_EQ(view.errors.size(), c.errors);
    // Picking files is not a run and takes no lock, even when the dialog fails.
    EXPECT_TRUE(view.locks.empty());
  }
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
  // The memo is split at its breaks and nothing is trimmed: the empty line and the blank before 7
  // stay, while the final break adds no fourth entry.
  EXPECT_EQ(in.times, (std::vector<std::string>{"5", "", " 7"}));
  EXPECT_EQ(in.base_name, " dk ");
  EXPECT_FALSE(in.minimum_count);
}

}  // namespace
}  // namespace calibrella::test
