// The windows as the user sees them: titles, fixed client sizes, every control's name,
// place, size and text, the fonts, that each text fits its control, the keyboard order and
// the first focus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "UiTestSupport.h"
#include "qt/Forms.h"
#include "ui/FormLayout.h"

namespace calibrella::test {
namespace {

// The controls on the form, as the windows' description gives them (ui/FormLayout.h; its
// own test writes the figures out). Places are left, top, width, height on a 96 dpi
// display; labels size themselves to their text, so their width is that of their text in
// our font.
std::vector<const layout::Control*> MainControls() {
  std::vector<const layout::Control*> controls;
  for (const layout::Control& c : layout::kMainForm.controls) {
    if (layout::OnForm(c.kind)) controls.push_back(&c);
  }
  return controls;
}

QWidget* Widget(QWidget* form, const layout::Control& c) {
  return form->findChild<QWidget*>(FormText(c.name));
}

QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

// The room a control leaves for its text: a button's frame and margins, a check box's
// indicator and spacing.
int TextRoom(QWidget* w) {
  if (qobject_cast<QCheckBox*>(w)) return w->width() - 20;
  if (qobject_cast<QPushButton*>(w)) return w->width() - 8;
  return w->width();
}

class LayoutTest : public FormTest {
 protected:
  void SetUp() override {
    Write("encasa.txt", "");  // every control shown
    Start();
  }
};

TEST_F(LayoutTest, MainWindowIsFixedCentredAndTitled) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Calibrella (14/12/2006)");
  EXPECT_EQ(form->size(), QSize(508, 463));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  const QRect screen = form->screen()->availableGeometry();
  // Centred to within the few pixels of the window frame.
  EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 4);
}

TEST_F(LayoutTest, ControlsStandWhereTheyBelongWithTheirTexts) {
  for (const layout::Control* c : MainControls()) {
    SCOPED_TRACE(std::string(c->name));
    QWidget* w = Widget(form, *c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), form);
    const QRect rect = FormPlace(c->place);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(w->pos(), rect.topLeft());
      EXPECT_EQ(w->height(), rect.height());
      if (!label->text().isEmpty()) {
        EXPECT_EQ(w->width(), label->sizeHint().width());
      }
    } else {
      EXPECT_EQ(w->geometry(), rect);
    }
    if (c->kind != layout::Kind::kMemo) {
      EXPECT_EQ(TextOf(w).toStdString(), c->text);
    }
  }
  // A few places written out, should the description itself slip.
  EXPECT_EQ(form->ListBox1->geometry(), QRect(100, 12, 389, 100));
  EXPECT_EQ(form->Button2->geometry(), QRect(16, 387, 75, 25));
  EXPECT_EQ(form->Bevel2->geometry(), QRect(16, 426, 474, 2));
  EXPECT_EQ(form->Label5->pos(), QPoint(16, 445));
}

TEST_F(LayoutTest, EveryTextFitsItsControl) {
  for (const layout::Control* c : MainControls()) {
    SCOPED_TRACE(std::string(c->name));
    QWidget* w = Widget(form, *c);
    const QString text = TextOf(w);
    if (text.isEmpty()) continue;
    const QFontMetrics metrics(w->font());
    EXPECT_LE(metrics.horizontalAdvance(text), TextRoom(w));
    EXPECT_LE(metrics.height(), w->height());
    EXPECT_LE(w->geometry().right(), form->width());
  }
  // Labels grown to their text stay clear of the controls they name.
  EXPECT_LT(form->Label2->geometry().right(), form->Memo1->x());
  EXPECT_LT(form->Label3->geometry().right(), form->Edit1->x());
  EXPECT_LT(form->Label4->geometry().right(), form->width());
  EXPECT_LT(form->Label5->geometry().right(), form->width());
  // The memo shows its longest default line beside its scroll bar.
  const QFontMetrics metrics(form->Memo1->font());
  EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("300")),
            form->Memo1->viewport()->width() - 2 * form->Memo1->document()->documentMargin());
}

TEST_F(LayoutTest, FontsAreTheClosestDebianFaces) {
  const QFontInfo main(form->font());
  EXPECT_EQ(main.family().toStdString(), "Liberation Sans");
  EXPECT_EQ(form->font().pixelSize(), 11);
  const QFontInfo credit(form->Label5->font());
  EXPECT_EQ(credit.family().toStdString(), "Comic Neue");
  EXPECT_EQ(form->Label5->font().pixelSize(), 11);
  EXPECT_EQ(form->Label5->font().weight(), QFont::Normal);
  EXPECT_EQ(form->Button1->font(), form->font());
}

TEST_F(LayoutTest, ListsAndMemoAsConfigured) {
  for (QListWidget* list : {form->ListBox1, form->ListBox2}) {
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    list->addItem(QStringLiteral("/a/b.fit"));
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 13);
    EXPECT_FALSE(list->isSortingEnabled());
  }
  EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_GE(form->Edit1->maxLength(), 1 << 30);
}

TEST_F(LayoutTest, TabKeyFollowsTheOrderAndStartsOnTheBiasList) {
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->ListBox1));
  const std::vector<const layout::Control*> order = layout::TabOrder(layout::kMainForm);
  ASSERT_EQ(order.front()->name, "ListBox1");
  for (size_t i = 1; i <= order.size(); ++i) {  // once round, back to the first
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(),
              order[i % order.size()]->name);
  }
}

TEST_F(LayoutTest, EnterOrReturnOnAFocusedButtonClicksIt) {
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    form->Memo1->setPlainText(QStringLiteral("5\n"));
    form->Button4->setFocus();
    QTest::keyClick(form->Button4, key);
    EXPECT_EQ(form->Memo1->toPlainText(), QString());  // "Borrar" ran
  }
}

// Tab into the times box, from either side, keeps its caret where it was and selects
// nothing, so typing adds to the list instead of replacing it.
TEST_F(LayoutTest, TabIntoTheTimesKeepsTheCaretAndSelectsNothing) {
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->Memo1->setPlainText(QStringLiteral("5\n7\n"));
  QTextCursor caret = form->Memo1->textCursor();
  caret.setPosition(2);  // after "5\n"
  form->Memo1->setTextCursor(caret);
  const struct {
    QWidget* from;
    Qt::KeyboardModifiers modifiers;
  } kWays[] = {{form->Button3, Qt::NoModifier}, {form->Button4, Qt::ShiftModifier}};
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.from->objectName().toStdString());
    way.from->setFocus();
    QTest::keyClick(way.from, Qt::Key_Tab, way.modifiers);
    ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->Memo1));
    EXPECT_FALSE(form->Memo1->textCursor().hasSelection());
    EXPECT_EQ(form->Memo1->textCursor().position(), 2);
  }
  QTest::keyClick(form->Memo1, Qt::Key_8);
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("5\n87\n"));
}

TEST_F(LayoutTest, FocusIsVisibleOnAnEmptyListAndInTheTimesBox) {
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  ASSERT_EQ(form->ListBox1->count(), 0);
  // The list shows a focus rectangle where its first item would be; the times box a frame
  // in the highlight colour. Only the top rows are compared: the caret blinks below them.
  for (QWidget* box : {static_cast<QWidget*>(form->ListBox1), static_cast<QWidget*>(form->Memo1)}) {
    SCOPED_TRACE(box->objectName().toStdString());
    auto top = [box] { return box->grab().toImage().copy(0, 0, box->width(), 3); };
    box->setFocus();
    const QImage focused = top();
    form->Edit1->setFocus();
    const QImage unfocused = top();
    EXPECT_NE(focused, unfocused);
    box->setFocus();
    EXPECT_EQ(top(), focused);
  }
}

TEST(LayoutPlain, TabKeySkipsHiddenExpertControls) {
  ScratchDir dir;
  Program program(dir.Dir(), ExecutableFile());
  TForm1& form = program.form;
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Edit1->setFocus();
  QTest::keyClick(form.Edit1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form.ListBox1));
}

TEST(ErrorWindowLayout, FixedTitledWithItsTwoControls) {
  TFError window;
  EXPECT_EQ(window.windowTitle().toStdString(), "Calibrella - Informe de errores");
  EXPECT_EQ(window.size(), QSize(475, 349));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window.Memo1->objectName(), QStringLiteral("Memo1"));
  EXPECT_EQ(window.Memo1->geometry(), QRect(12, 12, 449, 289));
  EXPECT_EQ(window.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(window.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(window.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(window.Memo1->isReadOnly());
  EXPECT_EQ(window.Button1->objectName(), QStringLiteral("Button1"));
  EXPECT_EQ(window.Button1->geometry(), QRect(386, 314, 75, 25));
  EXPECT_EQ(window.Button1->text().toStdString(), "Cerrar");
  EXPECT_LE(QFontMetrics(window.Button1->font()).horizontalAdvance(window.Button1->text()),
            window.Button1->width() - 8);
  EXPECT_FALSE(window.isVisible());  // hidden until a caller shows it
}

}  // namespace
}  // namespace calibrella::test
