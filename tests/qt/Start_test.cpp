// Program start: the exposure-time list from "tiempos.ini" and the expert controls from
// "encasa.txt", each judged as a file (not a directory), and a start-up failure that ends
// the start-up handler but not the start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "UiTestSupport.h"

namespace calibrella::test {
namespace {

// The default list as the text box returns it: one LF per line, where the saved file has CR LF.
const char kDefaultText[] = "5\n7\n10\n15\n22\n30\n45\n60\n90\n120\n150\n180\n240\n300\n";

enum class Entry { kNone, kFile, kDirectory, kUnreadable };

// One start: what stands under each of the two file names beforehand, and what the window shows
// afterwards. The settings bytes matter only for the two kinds that write a file.
struct StartCase {
  const char* name;
  Entry settings;
  const char* settings_bytes;
  Entry marker;
  const char* memo;   // Memo1's text after the start
  bool expert;        // expert controls shown
  bool open_failure;  // "Cannot open file <path>." shown
};

class StartTest : public FormTest {
 protected:
  void Make(const std::string& name, Entry entry, const std::string& bytes) {
    switch (entry) {
      case Entry::kNone:
        break;
      case Entry::kFile:
        Write(name, bytes);
        break;
      case Entry::kDirectory:
        std::filesystem::create_directory(Path(name));
        break;
      case Entry::kUnreadable:
        // The content is written while the file still has its normal mode; with mode 0 a user
        // without override rights could not open it.
        Write(name, bytes);
        ::chmod(Path(name).c_str(), 0);
        break;
    }
  }

  // Button5 stands for the group, and a control that differs from it is reported as a failure. A
  // widget counts as visible only while its window is shown, so this needs a started form.
  bool ExpertShown() const {
    for (QWidget* w : {static_cast<QWidget*>(form->CheckBox1), static_cast<QWidget*>(form->Button5),
                       static_cast<QWidget*>(form->Button6), static_cast<QWidget*>(form->Button7),
                       static_cast<QWidget*>(form->Button8)}) {
      if (w->isVisible() != form->Button5->isVisible()) ADD_FAILURE() << "expert controls differ";
    }
    return form->Button5->isVisible();
  }
};

// In the last case the marker is a proper file, yet the expert controls stay hidden: the failure
// on the settings file ends the start-up handler before the marker takes effect.
TEST_F(StartTest, SettingsAndMarkerFiles) {
  const StartCase cases[] = {
      {"neither file", Entry::kNone, "", Entry::kNone, kDefaultText, false, false},
      {"both files", Entry::kFile, "10\n20", Entry::kFile, "10\n20", true, false},
      {"empty settings file", Entry::kFile, "", Entry::kNone, "", false, false},
      {"CR LF and lone CR", Entry::kFile, "5\r\n7\r10\r\n", Entry::kNone, "5\n7\n10\n", false,
       false},
      {"settings file a directory", Entry::kDirectory, "", Entry::kFile, kDefaultText, true, false},
      {"marker a directory", Entry::kNone, "", Entry::kDirectory, kDefaultText, false, false},
      {"unreadable settings with marker", Entry::kUnreadable, "10\r\n", Entry::kFile, kDefaultText,
       false, true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a file, a folder or nothing under these names; remove_all
    // accepts all three.
    std::filesystem::remove_all(Path("tiempos.ini"));
    std::filesystem::remove_all(Path("encasa.txt"));
    Make("tiempos.ini", c.settings, c.settings_bytes);
    Make("encasa.txt", c.marker, "");
    BoxSeen box;
    if (c.open_failure) modals.Then(PressOk(&box));
    {
      // Root would read a file of mode 0 without an error. The scope covers the start alone, so
      // the rights are back before the checks and the next case's set-up.
      ObeyFilePermissions as_a_user;
      Start();
    }
    EXPECT_EQ(modals.Handled(), c.open_failure ? 1 : 0);
    EXPECT_TRUE(modals.AllUsed());
    if (c.open_failure) {
      EXPECT_EQ(box.text, "Cannot open file " + Path("tiempos.ini") + ".");
      EXPECT_TRUE(box.stop_icon);
    }
    EXPECT_EQ(form->Memo1->toPlainText().toStdString(), c.memo);
    EXPECT_EQ(ExpertShown(), c.expert);
    // ProgramDir is set before the file is read; a start-up failure does not stop the start.
    EXPECT_EQ(program->engine.State.ProgramDir, dir.Dir());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->CheckBox1->isChecked());
    Stop();
    // Sets the count of handled boxes back to zero, since the check above expects the number for
    // one case.
    modals.Reset();
  }
}

TEST_F(StartTest, Windows1252BytesBecomeTheirCharacters) {
  // The length covers all 8 bytes. 0x81 has no character of its own in Windows-1252 and is
  // expected as U+0081.
  Write("tiempos.ini", std::string("5\xE9\r\n\x80\r\n\x81", 8));
  Start();
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("5é\n€\n\u0081"));
}

}  // namespace
}  // namespace calibrella::test
