// What the Qt window adds around its controls: files and folders dropped on the lists (the
// toolkit's own drop events), the tooltips of the menu and of the darks' folder, the status
// line's long texts, the options file kept as it was, the toolkit's texts in Spanish, and the
// desktop's refusal heard late.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <filesystem>

#include "UiTestSupport.h"
#include "qt/MainMenu.h"
#include "qt/Program.h"
#include "ui/WindowHints.h"
#include "ui/WindowOptions.h"

namespace calibrella::test {
namespace {

std::string Status(const TForm1& form) { return form.Label1->text().toStdString(); }

std::vector<std::string> Items(const QListWidget* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
  return items;
}

QMimeData* Urls(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data->setUrls(urls);
  return data;
}

// A drag that enters the list and is dropped on it, as the desktop delivers one; whether
// the list took it.
bool DragAndDrop(QListWidget* list, QMimeData* data) {
  const QPoint at = list->viewport()->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  if (!enter.isAccepted()) {
    delete data;
    return false;
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  delete data;
  return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

// The tooltip shown when the mouse rests at `at` of `widget` (the application hands the
// request on to the parents of a widget that has none); empty when none is.
std::string TipAt(QWidget* widget, QPoint at) {
  QToolTip::hideText();  // which lets the tip fade out
  (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QCoreApplication::sendEvent(widget, &help);
  return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

class AdditionsTest : public FormTest {};

TEST_F(AdditionsTest, FilesAndFoldersDroppedOnAListReplaceIt) {
  Start();
  const std::string night = Path("noche");
  std::filesystem::create_directory(PathOf(night));
  for (const char* name : {"dark_2.fit", "dark_1.FITS", "leeme.txt"})
    WriteBytes(night + "/" + name, "x");
  Fill(form->ListBox1, {"/old/b.fit"});
  Fill(form->ListBox2, {"/old/d.fit"});
  struct Case {
    const char* name;
    QListWidget* list;
    std::vector<std::string> dropped;
    std::vector<std::string> after;
  } cases[] = {
      {"files on the bias list",
       form->ListBox1,
       {"/n/2.fit", "/n/1.fit"},
       {"/n/2.fit", "/n/1.fit"}},
      {"a folder on the dark list",
       form->ListBox2,
       {night},
       {night + "/dark_1.FITS", night + "/dark_2.fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(DragAndDrop(c.list, Urls(c.dropped)));
    EXPECT_EQ(Items(c.list), c.after);
  }
  EXPECT_EQ(Items(form->ListBox1), (std::vector<std::string>{"/n/2.fit", "/n/1.fit"}));
  // Text is no file: refused, the list as it was.
  auto* text = new QMimeData;
  text->setText(QStringLiteral("/n/3.fit"));
  EXPECT_FALSE(DragAndDrop(form->ListBox1, text));
  EXPECT_EQ(Items(form->ListBox1).size(), 2u);
  EXPECT_EQ(Status(*form), "");
}

TEST_F(AdditionsTest, TheBackgroundAndTheLabelsTellOfTheMenu) {
  Start();
  const std::string hint = kMenuHintText;
  EXPECT_EQ(TipAt(form, QPoint(300, 150 + 200)), hint);  // between the times and the name
  for (QWidget* label :
       {static_cast<QWidget*>(form->Label2), static_cast<QWidget*>(form->Label3),
        static_cast<QWidget*>(form->Label4), static_cast<QWidget*>(form->Label5),
        static_cast<QWidget*>(form->Bevel1), static_cast<QWidget*>(form->Label1)}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->toolTip().toStdString(), hint);
  }
  // Controls with a click of their own do not.
  EXPECT_EQ(TipAt(form->Button2, QPoint(5, 5)), "");
  EXPECT_TRUE(form->Button2->toolTip().isEmpty());
  EXPECT_TRUE(form->ListBox1->toolTip().isEmpty());
}

TEST_F(AdditionsTest, AfterARunTheStatusLineTellsWhereTheDarksWent) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  form->Button2->click();
  ASSERT_EQ(Status(*form), kFinishedText);
  EXPECT_EQ(form->Label1->toolTip().toStdString(), DarksFolderTip(dir.Dir()));
}

TEST_F(AdditionsTest, ALongStatusTextIsKeptWholeAndItsTooltipSaysIt) {
  Start();
  const std::string text = "VERIFICANDO: /" + std::string(120, 'c') + "/bias_01.fit";
  form->SetStatus(text);
  QApplication::processEvents();
  EXPECT_EQ(Status(*form), text);  // the label holds it whole; it is drawn shortened
  EXPECT_EQ(TipAt(form->Label1, QPoint(3, 3)), text + "\n\n" + kMenuHintText);
  form->SetStatus("GRABANDO: dk_005.fit");
  EXPECT_EQ(TipAt(form->Label1, QPoint(3, 3)), kMenuHintText);
}

TEST_F(AdditionsTest, TheOptionsFileKeepsItsOtherLinesAndSections) {
  // A file shared with other settings, edited by hand: comments, LF breaks, sections.
  const std::string before =
      "; a mano\n[Otro]\nprocedencia=1\n\n[Calibrella]\nrechazar_atipicos=1\nclave=2\n\n"
      "[Fin]\r\nz=3";
  Write(kOptionsFile, before);
  Start();
  form->PopupMenu1->Action("MenuProvenance")->trigger();
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "; a mano\n[Otro]\nprocedencia=1\n\n[Calibrella]\nrechazar_atipicos=1\nclave=2\n"
            "procedencia=1\r\n\n[Fin]\r\nz=3");
  form->PopupMenu1->Action("MenuProvenance")->trigger();
  form->PopupMenu1->Action("MenuRejectOutliers")->trigger();
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "; a mano\n[Otro]\nprocedencia=1\n\n[Calibrella]\nrechazar_atipicos=0\nclave=2\n"
            "procedencia=0\r\n\n[Fin]\r\nz=3");
}

TEST_F(AdditionsTest, TheToolkitSpeaksSpanish) {
  ASSERT_TRUE(InstallToolkitTexts()) << "qt6-translations-l10n";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancelar");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Ver en:");
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo").toStdString(), "&Deshacer");
}

TEST_F(AdditionsTest, ADesktopThatFindsNoProgramIsHeardFrom) {
  Start();
  // An opener that finds nothing for the folder, as xdg-open does (exit 3 or 4).
  const std::string bin = Path("bin");
  std::filesystem::create_directory(PathOf(bin));
  for (const char* name : {"xdg-open", "open"}) {
    WriteBytes(bin + "/" + name, "#!/bin/sh\nexit 4\n");
    std::filesystem::permissions(PathOf(bin + "/" + name), std::filesystem::perms::owner_all);
  }
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  form->SetOpener([this](const QUrl& url) { return form->OpenOnDesktop(url); });
  BoxSeen box;
  modals.Then(PressOk(&box));
  form->OpenInSystem(dir.Dir());
  EXPECT_TRUE(QTest::qWaitFor([&] { return modals.Handled() == 1; }, 30000));
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(box.stop_icon);
  EXPECT_EQ(box.text, "El escritorio no puede abrir " + dir.Dir() + ".");
}

}  // namespace
}  // namespace calibrella::test
