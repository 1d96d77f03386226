// The commands of the main window: "Borrar", "Proceso" on tiny frames (finished, with
// findings, with a raised failure), the lock that keeps the inputs still while a command
// runs, a close during a run, and the expert commands.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "UiTestSupport.h"
#include "qt/ErrorBox.h"
#include "ui/StageTexts.h"
#include "ui/WindowRules.h"

namespace calibrella::test {
namespace {

using CommandTest = FormTest;

std::string Status(const TForm1& form) { return form.Label1->text().toStdString(); }

// Which of the controls a run must hold still are enabled.
std::vector<bool> Enabled(const TForm1& form) {
  std::vector<bool> enabled;
  // The element type is spelled out because the controls are of different classes, from which the
  // compiler could not deduce a common one. The order of the list fixes which position in the
  // result belongs to which control.
  for (QWidget* w : std::initializer_list<QWidget*>{
           form.ListBox1, form.ListBox2, form.Button1, form.Button3, form.Memo1, form.Button4,
           form.Edit1, form.CheckBox1, form.Button2, form.Button5, form.Button6, form.Button7,
           form.Button8})
    enabled.push_back(w->isEnabled());
  return enabled;
}
// 13 is the number of controls listed in Enabled. Vectors of different lengths never compare
// equal, so a control added there without changing both constants fails the comparisons even when
// its state is right.
const std::vector<bool> kAllEnabled(13, true);
const std::vector<bool> kAllDisabled(13, false);

TEST_F(CommandTest, BorrarEmptiesTheTimesAndNothingElse) {
  Start();
  form->ListBox1->addItem(QStringLiteral("/x/b.fit"));
  form->Edit1->setText(QStringLiteral("dk"));
  form->SetStatus("VERIFICANDO: /x/b.fit");
  form->Button4->click();
  EXPECT_EQ(form->Memo1->toPlainText(), QString());
  // Emptied times must read as no entries at all, not as one empty entry. Blank lines between
  // times do count as entries, as StageAdaptersReadTheControls shows.
  EXPECT_TRUE(form->Inputs().times.empty());
  EXPECT_EQ(form->ListBox1->count(), 1);
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("dk"));
  EXPECT_EQ(Status(*form), "VERIFICANDO: /x/b.fit");
}

TEST_F(CommandTest, ProcesoOnAConsistentSetWritesTheDarkSeries) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  std::vector<bool> during;
  std::string status_during;
  // The click below returns only when the run has ended, so whatever looks at the middle of it has
  // to be set up first. The status line is empty until the run writes to it, which makes its first
  // text the sign that the run is under way.
  DuringRun probe([&] { return !Status(*form).empty(); },
                  [&] {
                    during = Enabled(*form);
                    status_during = Status(*form);
                  });
  form->Button2->click();
  EXPECT_EQ(Status(*form), kFinishedText);
  EXPECT_EQ(modals.Handled(), 0);  // neither the report nor a message box
  // The condition becomes true with the first text of the run, so the status caught here names the
  // first bias frame and not a later one.
  EXPECT_EQ(status_during, "VERIFICANDO: " + set.bias.front());
  EXPECT_EQ(during, kAllDisabled);
  EXPECT_EQ(Enabled(*form), kAllEnabled);
  EXPECT_FALSE(form->Running());
  for (const char* name : {"dk_005.fit", "dk_045.fit", "dk_300.fit"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(Path(name)));
  }
}

TEST_F(CommandTest, ProcesoWithFindingsShowsTheReportThenSaysSo) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, {set.bias.begin(), set.bias.begin() + 9});  // one short of ten
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  std::string report, status_while_shown;
  bool locked_while_shown = false;
  // Set before the click, which does not return while the report is open. The handler has to close
  // the report itself, and it copies what it needs first, since the status line and the lock
  // change once the run is over.
  modals.Then([&](QWidget* modal) {
    ASSERT_EQ(modal, FError);
    report = FError->Memo1->toPlainText().toStdString();
    status_while_shown = Status(*form);
    locked_while_shown = !form->Button2->isEnabled();
    FError->Button1->click();
  });
  form->Button2->click();
  EXPECT_EQ(modals.Handled(), 1);
  // Each report line ends with a break, so the two breaks stand for the finding and an empty line
  // after it.
  EXPECT_EQ(report, "Son necesarios 10 Bias o más\n\n");
  EXPECT_EQ(status_while_shown, "");  // set only once the report is closed
  EXPECT_TRUE(locked_while_shown);
  EXPECT_EQ(Status(*form), kStoppedByFindingsText);
  // The frames and the name would do for a full run apart from the missing bias, so the absent
  // file shows that findings stop the run before it writes the series.
  EXPECT_FALSE(std::filesystem::exists(Path("dk_005.fit")));
  EXPECT_EQ(Enabled(*form), kAllEnabled);
}

// Records the status line each time the window handles its pending events.
class SeenTexts {
 public:
  explicit SeenTexts(const TForm1& form) {
    // A zero interval makes the timer fire whenever the event loop gets a turn. While a click is
    // still running, that happens only when the run lets events through, so a text replaced before
    // then is never recorded.
    timer_.setInterval(0);
    // The slot keeps a reference to the form and a pointer to this object, so the form must
    // outlive it. The connection ends when timer_ is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, [this, &form] { seen_.push_back(Status(form)); });
    timer_.start();
  }
  bool Saw(const std::string& text) const {
    return std::find(seen_.begin(), seen_.end(), text) != seen_.end();
  }

 private:
  QTimer timer_;
  std::vector<std::string> seen_;
};

TEST_F(CommandTest, TheLastTextOfEveryStageIsSeenOnScreen) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  // Worked out from the window's inputs, so the lists and the name have to be filled in before
  // this call.
  const std::vector<std::string> last_of_stage = LastTextOfEachStage(form->Inputs());
  // Without this check an empty or short list would let the loop below pass while testing little
  // or nothing.
  ASSERT_GE(last_of_stage.size(), 6u);  // six stages and the outcome
  // Must exist before the click, or the texts of the run would go by unrecorded.
  SeenTexts seen(*form);
  form->Button2->click();
  for (const std::string& text : last_of_stage) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(seen.Saw(text));
  }
}

TEST_F(CommandTest, MessageBoxIsWideEnoughForItsCaption) {
  Start();
  int width = 0, caption = 0;
  modals.Then([&](QWidget* modal) {
    width = modal->width();
    caption = modal->fontMetrics().horizontalAdvance(modal->windowTitle());
    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
  });
  ShowFailure(form, "x");  // a text far shorter than the caption
  EXPECT_TRUE(modals.AllUsed());
  // For a caption 200 pixels wide the box must measure at least 200 * 3 / 2 + 100 = 400 pixels.
  EXPECT_GE(width, caption * 3 / 2 + 100);  // a title bar font and its buttons fit
}

TEST_F(CommandTest, MessageBoxShowsAFailureTextAsWrittenNotAsMarkup) {
  Start();
  // Starts as the format that would let Qt take the tags for markup, so the check below passes
  // only if the handler ran and found plain text.
  Qt::TextFormat format = Qt::AutoText;
  std::string shown;
  modals.Then([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    format = box->textFormat();
    shown = box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
  });
  ShowFailure(form, "'<b>60</b>' is not a valid floating point value.");
  EXPECT_TRUE(modals.AllUsed());
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown, "'<b>60</b>' is not a valid floating point value.");
}

TEST_F(CommandTest, RaisedFailureReachesTheHandlerAndUnlocks) {
  Start();
  // The damage is in the last dark, so the failure comes after the other frames have been named on
  // the status line, and that line is left showing the last dark.
  const FrameSet set = WriteFrameSet(dir, /*damage_last_dark=*/true);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  std::vector<bool> during;
  DuringRun probe([&] { return !Status(*form).empty(); }, [&] { during = Enabled(*form); });
  BoxSeen box;
  modals.Then(PressOk(&box));
  form->Button2->click();
  EXPECT_EQ(modals.Handled(), 1);
  EXPECT_EQ(box.text, "'' is not a valid floating point value.");
  EXPECT_EQ(box.title, ApplicationTitle().toStdString());
  EXPECT_TRUE(box.stop_icon);
  EXPECT_TRUE(box.only_ok);
  EXPECT_EQ(Status(*form), "VERIFICANDO: " + set.darks.back());  // no outcome text
  EXPECT_EQ(during, kAllDisabled);
  EXPECT_EQ(Enabled(*form), kAllEnabled);
  EXPECT_FALSE(form->Running());
}

TEST_F(CommandTest, CloseDuringARunWritesAtOnceAndEndsAfterTheRun) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  bool written_at_once = false, open_during_run = false, close_refused = false;
  DuringRun probe([&] { return !Status(*form).empty(); },
                  [&] {
                    // close() returns false when the window turns the request down. The file and
                    // the visibility are read right after it, still inside the run, to tell what
                    // the request did at once from what waits for the end.
                    close_refused = !form->close();
                    written_at_once = std::filesystem::is_regular_file(Path("tiempos.ini"));
                    open_during_run = form->isVisible();
                  });
  form->Button2->click();
  EXPECT_TRUE(close_refused);
  EXPECT_TRUE(written_at_once);
  EXPECT_TRUE(open_during_run);
  EXPECT_EQ(Status(*form), kFinishedText);  // the run went on to its end
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("dk_300.fit")));
  EXPECT_FALSE(form->isVisible());  // and then the window closed
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")).size(), 59u);
}

TEST_F(CommandTest, ExpertCommandsRunOneStageEach) {
  // Put in place before the window starts. This is the one test here that clicks Button5 to
  // Button8.
  Write("encasa.txt", "");
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));

  form->Button5->click();  // Verifica without findings: no window, last name on the line
  EXPECT_EQ(modals.Handled(), 0);
  EXPECT_EQ(Status(*form), "VERIFICANDO: " + set.darks.back());
  EXPECT_EQ(program->engine.State.LastX, 3);
  EXPECT_EQ(program->engine.State.LastY, 2);

  form->Button6->click();
  EXPECT_EQ(Status(*form), "CALCULANDO BIAS: 3-3");
  form->Button7->click();
  EXPECT_EQ(Status(*form), "CALCULANDO TÉRMICO: 3-3");
  form->Button8->click();
  EXPECT_EQ(Status(*form), "GRABANDO: dk_300.fit");  // no outcome text from expert commands
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("dk_300.fit")));
  EXPECT_EQ(modals.Handled(), 0);

  form->CheckBox1->setChecked(false);  // the limit off: one dark frame is few enough
  Fill(form->ListBox2, {set.darks.front()});
  // "abc" is no number, so the times are wrong. With the limit off the single dark adds no finding
  // of its own, and the report holds this one alone.
  form->Memo1->setPlainText(QStringLiteral("abc\n"));
  std::string report;
  modals.Then([&](QWidget*) {
    report = FError->Memo1->toPlainText().toStdString();
    FError->close();  // the title bar's close box does what "Cerrar" does
  });
  form->Button5->click();
  EXPECT_EQ(modals.Handled(), 1);
  EXPECT_EQ(report, "Error en formato de tiempos para Darks\nPor favor, revisa la lista\n\n");
  EXPECT_EQ(Status(*form), "GRABANDO: dk_300.fit");  // settings findings leave the line alone
}

TEST_F(CommandTest, StageAdaptersReadTheControls) {
  Start();
  form->ListBox1->addItems({QStringLiteral("/d/b1.fit"), QStringLiteral("/d/b2.fit")});
  form->ListBox2->addItem(QStringLiteral("/d/d1.fit"));
  form->Memo1->setPlainText(QStringLiteral("5\n\n 7\n"));
  form->Edit1->setText(QStringLiteral(" dk "));
  form->CheckBox1->setChecked(false);
  const CalibrationInputs in = form->Inputs();
  EXPECT_EQ(in.bias, (std::vector<std::string>{"/d/b1.fit", "/d/b2.fit"}));
  EXPECT_EQ(in.darks, (std::vector<std::string>{"/d/d1.fit"}));
  // The blank line stays as an empty entry and the space before 7 is kept, while the final break
  // opens no fourth entry. The texts reach the inputs as typed, as does the name with its spaces.
  EXPECT_EQ(in.times, (std::vector<std::string>{"5", "", " 7"}));
  EXPECT_EQ(in.base_name, " dk ");
  EXPECT_FALSE(in.minimum_count);
}

}  // namespace
}  // namespace calibrella::test
