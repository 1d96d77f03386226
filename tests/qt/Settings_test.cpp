// The settings file "tiempos.ini" as closing the window writes it: Memo1's text byte for
// byte in Windows-1252 with CR LF breaks, nothing added or removed; a failed write keeps
// the old file and the window open.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <cerrno>
#include <filesystem>

#include "UiTestSupport.h"
#include "calib/Calibration.h"
#include "platform/Files.h"

namespace calibrella::test {
namespace {

// Fourteen numbers, each ended by CR LF: 31 digits and 28 break bytes make the 59 bytes counted at
// the end of the first test.
const char kDefaultBytes[] =
    "5\r\n7\r\n10\r\n15\r\n22\r\n30\r\n45\r\n60\r\n90\r\n120\r\n150\r\n180\r\n240\r\n300\r\n";

using SettingsTest = FormTest;

struct RoundTrip {
  const char* name;
  const char* before;                // the file at start; null: no file
  bool borrar;                       // "Borrar" clicked before closing
  std::vector<std::string> entries;  // the exposure-time list the stages read
  std::string after;                 // the file after closing
};

// Each case is one full session: put the file in place, start, read the entries, close, compare
// the bytes. A final break ends the last entry and starts no new one, so "10\r20\n30\r" gives
// three entries, while "300\r\n\r\n" gives "300" and one empty entry.
TEST_F(SettingsTest, CloseWritesTheListByteForByte) {
  const RoundTrip cases[] = {
      {"no file: the defaults", nullptr, false, DefaultTimes(), kDefaultBytes},
      {"Borrar empties the file", nullptr, true, {}, ""},
      {"no final break stays so", "10\n20", false, {"10", "20"}, "10\r\n20"},
      {"lone CR and LF become CR LF",
       "10\r20\n30\r",
       false,
       {"10", "20", "30"},
       "10\r\n20\r\n30\r\n"},
      {"two final breaks: one empty entry", "300\r\n\r\n", false, {"300", ""}, "300\r\n\r\n"},
      {"an empty line inside is an entry",
       "30\r\n\r\n45\r\n",
       false,
       {"30", "", "45"},
       "30\r\n\r\n45\r\n"},
      {"blanks kept", " 5 \r\n", false, {" 5 "}, " 5 \r\n"},
      {"Windows-1252 bytes kept",
       "5\xE9\r\n\x80\xA0\x81",
       false,
       {"5\xC3\xA9", "\xE2\x82\xAC\xC2\xA0\xC2\x81"},
       "5\xE9\r\n\x80\xA0\x81"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its saved file here. The cases without a file would otherwise start
    // from that list instead of the defaults.
    std::filesystem::remove(Path("tiempos.ini"));
    if (c.before != nullptr) Write("tiempos.ini", c.before);
    Start();
    if (c.borrar) form->Button4->click();
    EXPECT_EQ(form->Inputs().times, c.entries);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadBytes(Path("tiempos.ini")), c.after);
    EXPECT_EQ(modals.Handled(), 0);
    Stop();
  }
  // The size of the array includes the terminating NUL, which the file does not have.
  EXPECT_EQ(sizeof(kDefaultBytes) - 1, 59u);
}

TEST_F(SettingsTest, CharactersOutsideWindows1252BecomeQuestionMarks) {
  Start();
  form->Memo1->setPlainText(QStringLiteral("5\n€\nж\U0001F600"));
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "5\r\n\x80\r\n??");
}

TEST_F(SettingsTest, ShiftEnterIsALineBreakToo) {
  Start();
  form->Memo1->setPlainText(QStringLiteral("5"));
  // Setting the text leaves the cursor at the start, where the insertion would come before the
  // "5".
  form->Memo1->moveCursor(QTextCursor::End);
  form->Memo1->insertPlainText(QString(QChar::LineSeparator) + QStringLiteral("7"));
  EXPECT_EQ(form->Inputs().times, (std::vector<std::string>{"5", "7"}));
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "5\r\n7");
}

TEST_F(SettingsTest, FileThatCannotBeCreatedKeepsTheWindowOpenOnEveryTry) {
  std::filesystem::create_directory(Path("tiempos.ini"));
  Start();
  BoxSeen first, second, question;
  // The boxes run inside close(), which does not return until they are dismissed, so the answers
  // must be queued first. Each of the two closes takes two: OK on the error, then the question.
  modals.Then(PressOk(&first));
  modals.Then(Press("Volver", &question));  // the user stays
  modals.Then(PressOk(&second));
  modals.Then(Press("Volver", &question));
  EXPECT_FALSE(form->close());
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(modals.AllUsed());
  EXPECT_TRUE(form->isVisible());
  for (const BoxSeen* box : {&first, &second}) {
    EXPECT_EQ(box->text, "Cannot create file " + Path("tiempos.ini") + ".");
    EXPECT_TRUE(box->stop_icon);
    EXPECT_TRUE(box->only_ok);
  }
  EXPECT_EQ(question.title, first.title);
  EXPECT_EQ(form->Inputs().times, DefaultTimes());  // Memo1 unchanged
  // The folder is still empty, so a plain remove deletes it and the name is free for a file.
  std::filesystem::remove(Path("tiempos.ini"));
  EXPECT_TRUE(form->close());  // the next close tries again
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), kDefaultBytes);
}

TEST_F(SettingsTest, TheUserMayCloseWithoutTheSettingsAfterAFailedWrite) {
  // A folder in the settings file's place: it can never be written.
  std::filesystem::create_directory(Path("tiempos.ini"));
  Start();
  form->Memo1->setPlainText(QStringLiteral("1\n2\n"));
  BoxSeen failure, question;
  modals.Then(PressOk(&failure));
  modals.Then(Press("Cerrar", &question));
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(modals.AllUsed());
  EXPECT_EQ(failure.text, "Cannot create file " + Path("tiempos.ini") + ".");
  EXPECT_NE(question.text.find("tiempos"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(Path("tiempos.ini")));  // nothing else touched
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFileWhole) {
  Write("tiempos.ini", "10\r\n20\r\n");
  Start();
  form->Memo1->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n"));
  BoxSeen box, question;
  modals.Then(PressOk(&box));
  modals.Then(Press("Volver", &question));
  // Armed after the start and cleared right after the close, so that the failure meets the
  // window's own write and not the test's reading of the file below.
  fault::FailWritesAfter(4, ENOSPC);
  EXPECT_FALSE(form->close());
  fault::Clear();
  EXPECT_EQ(box.text, "Stream write error.");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(ReadBytes(Path("tiempos.ini")), "10\r\n20\r\n");
  // The iterator leaves out "." and "..", so the one entry counted is the settings file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

}  // namespace
}  // namespace calibrella::test
