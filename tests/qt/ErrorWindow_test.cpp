// The error report window: the report's lines (empty ones too) in its box, focus on the
// box, neither Escape nor Enter in the box closing it, Enter on the focused "Cerrar"
// clicking it, the close box doing what "Cerrar" does, and a second showing at the place
// where the user left it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "UiTestSupport.h"

namespace calibrella::test {
namespace {

TEST(ErrorWindow, ShowsTheReportAndClosesOnlyOnRequest) {
  ModalDriver modals;
  TFError window;
  ErrorReport report;
  report.Add("/d/dark_1.fit");
  report.Add("   Dark: Exposición incorrecta");
  report.Add("");

  std::string text, after_enter;
  bool focus_on_memo = false, centred = false, open_after_keys = false, tab_to_close = false;
  modals.Then([&](QWidget* modal) {
    ASSERT_EQ(modal, &window);
    text = window.Memo1->toPlainText().toStdString();
    focus_on_memo =
        QTest::qWaitForWindowActive(&window) && QApplication::focusWidget() == window.Memo1;
    const QRect screen = window.screen()->availableGeometry();
    // Centred to within the few pixels of the window frame.
    centred = (window.frameGeometry().center() - screen.center()).manhattanLength() <= 4;
    window.Memo1->moveCursor(QTextCursor::End);
    QTest::keyClick(window.Memo1, Qt::Key_Escape);
    QTest::keyClick(window.Memo1, Qt::Key_Return);  // a new line in the box
    QTest::keyClick(window.Memo1, Qt::Key_Enter);
    QTest::keyClick(window.Button1, Qt::Key_Escape);
    open_after_keys = window.isVisible();
    after_enter = window.Memo1->toPlainText().toStdString();
    window.move(40, 50);
    QTest::keyClick(window.Memo1, Qt::Key_Tab);
    tab_to_close = QApplication::focusWidget() == window.Button1;
    QTest::keyClick(window.Button1, Qt::Key_Return);  // clicks the focused "Cerrar"
  });
  window.ShowReport(report.Lines());
  EXPECT_EQ(text, "/d/dark_1.fit\n   Dark: Exposición incorrecta\n\n");
  EXPECT_TRUE(focus_on_memo);
  EXPECT_TRUE(centred);
  EXPECT_TRUE(open_after_keys);
  EXPECT_EQ(after_enter, text + "\n\n");
  EXPECT_TRUE(tab_to_close);
  EXPECT_FALSE(window.isVisible());

  report.Clear();
  report.Add("Son necesarios 10 Bias o más");
  QPoint place;
  modals.Then([&](QWidget*) {
    text = window.Memo1->toPlainText().toStdString();
    place = window.pos();
    window.close();  // the title bar's close box
  });
  window.ShowReport(report.Lines());
  EXPECT_EQ(text, "Son necesarios 10 Bias o más\n");
  EXPECT_EQ(place, QPoint(40, 50));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(modals.Handled(), 2);
}

TEST(ErrorWindow, LongLinesWrapOnScreenOnly) {
  ModalDriver modals;
  TFError window;
  ErrorReport report;
  report.Add(std::string(300, 'x'));
  int blocks = 0, lines = 0;
  modals.Then([&](QWidget*) {
    blocks = window.Memo1->document()->blockCount();
    lines = window.Memo1->document()->firstBlock().layout()->lineCount();
    window.Button1->click();
  });
  window.ShowReport(report.Lines());
  EXPECT_EQ(blocks, 2);  // the line and the empty one after its break
  EXPECT_GT(lines, 1);
}

}  // namespace
}  // namespace calibrella::test
