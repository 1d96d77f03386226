// The Qt window's menu: drawn from its description, opened by a right click on the
// background, Shift+F10 and the menu key, its items enabled by MainForm's rules (none while
// a command runs), and its commands run from the window: the folder and the report handed to
// the desktop (a recorder here), the folder dialog of the masters, the options kept.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "UiTestSupport.h"
#include "qt/MainMenu.h"
#include "ui/FormMenu.h"
#include "ui/WindowOptions.h"

namespace calibrella::test {
namespace {

class MenuTest : public FormTest {
 protected:
  // A consistent frame set in the lists, the name "dk", and a finished "Proceso".
  void ProcesoOnAFrameSet() {
    const FrameSet set = WriteFrameSet(dir);
    Fill(form->ListBox1, set.bias);
    Fill(form->ListBox2, set.darks);
    form->Edit1->setText(QStringLiteral("dk"));
    form->Button2->click();
    ASSERT_EQ(form->Label1->text().toStdString(), kFinishedText);
  }
};

std::string Status(const TForm1& form) { return form.Label1->text().toStdString(); }

QAction* Action(const TForm1& form, const char* name) {
  QAction* action = form.PopupMenu1->Action(name);
  EXPECT_NE(action, nullptr) << name;
  return action;
}

// The actions a user finds enabled, in the menu's order (separators left out).
std::vector<bool> EnabledActions(const TForm1& form) {
  form.PopupMenu1->Refresh();
  std::vector<bool> enabled;
  for (QAction* action : form.PopupMenu1->actions())
    if (!action->isSeparator()) enabled.push_back(action->isEnabled());
  return enabled;
}

// Whether the window's menu is the popup open now; closes it.
bool MenuOpenedAndClosed(const TForm1& form) {
  QApplication::processEvents();
  const bool open = QApplication::activePopupWidget() == form.PopupMenu1;
  form.PopupMenu1->hide();
  QApplication::processEvents();
  return open;
}

void RightClick(QWidget* widget, QPoint at) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
}

TEST_F(MenuTest, DrawnFromTheDescriptionLeavingTheControlsAlone) {
  Start();
  const QList<QAction*> actions = form->PopupMenu1->actions();
  ASSERT_EQ(static_cast<size_t>(actions.size()), std::size(menu::kMainMenu));
  for (size_t i = 0; i < std::size(menu::kMainMenu); ++i) {
    const menu::Item& item = menu::kMainMenu[i];
    SCOPED_TRACE(std::string(item.name));
    QAction* action = actions[static_cast<int>(i)];
    EXPECT_EQ(action->objectName().toStdString(), item.name);
    EXPECT_EQ(action->isSeparator(), item.kind == menu::Kind::kSeparator);
    if (item.kind == menu::Kind::kSeparator) continue;
    EXPECT_EQ(action->text().toStdString(), item.text);
    EXPECT_EQ(action->isCheckable(), item.kind == menu::Kind::kCheck);
  }
  EXPECT_FALSE(form->PopupMenu1->isVisible());
  EXPECT_EQ(form->PopupMenu1->objectName(), QStringLiteral("PopupMenu1"));
}

TEST_F(MenuTest, OpensOnTheBackgroundAndFromTheKeyboard) {
  Start();
  QApplication::setActiveWindow(form);
  RightClick(form, QPoint(300, 420));  // between "Proceso" and the credit line
  EXPECT_TRUE(MenuOpenedAndClosed(*form));
  RightClick(form->Label5, QPoint(2, 2));  // a label passes it on
  EXPECT_TRUE(MenuOpenedAndClosed(*form));
  RightClick(form->ListBox1, QPoint(20, 20));
  EXPECT_TRUE(MenuOpenedAndClosed(*form));
  form->ListBox1->setFocus();
  QTest::keyClick(form->ListBox1, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(MenuOpenedAndClosed(*form));
  form->Button2->setFocus();
  QTest::keyClick(form->Button2, Qt::Key_Menu);
  EXPECT_TRUE(MenuOpenedAndClosed(*form));
  // F10 alone, or another key, opens nothing.
  QTest::keyClick(form->Button2, Qt::Key_F10);
  EXPECT_FALSE(MenuOpenedAndClosed(*form));
  EXPECT_EQ(modals.Handled(), 0);
}

TEST_F(MenuTest, ItemsFollowTheRulesAndNoneWhileARunGoesOn) {
  Start();
  // Open the folder, the report, the masters, the check against real darks, the camera's
  // model, the darks for lights, the two options.
  EXPECT_EQ(EnabledActions(*form),
            (std::vector<bool>{true, false, false, false, true, false, true, true}));
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  form->Edit1->setText(QStringLiteral("dk"));
  EXPECT_EQ(EnabledActions(*form),
            (std::vector<bool>{true, true, false, false, true, true, true, true}));
  std::vector<bool> during;
  DuringRun probe([&] { return !Status(*form).empty(); }, [&] { during = EnabledActions(*form); });
  form->Button2->click();
  EXPECT_EQ(Status(*form), kFinishedText);
  EXPECT_EQ(during, std::vector<bool>(8, false));
  EXPECT_EQ(EnabledActions(*form),
            (std::vector<bool>{true, true, true, true, true, true, true, true}));
}

TEST_F(MenuTest, TheDarkFolderGoesToTheDesktop) {
  Start();
  Action(*form, "MenuDarkFolder")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.Dir())));
  EXPECT_EQ(Status(*form), "Carpeta de los darks: " + dir.Dir());
  // The desktop cannot: the general error handler says so.
  opener_answer = false;
  BoxSeen box;
  modals.Then(PressOk(&box));
  Action(*form, "MenuDarkFolder")->trigger();
  EXPECT_EQ(modals.Handled(), 1);
  EXPECT_TRUE(box.stop_icon);
  EXPECT_EQ(box.text, "El escritorio no puede abrir " + dir.Dir() + ".");
  EXPECT_FALSE(form->Running());
}

TEST_F(MenuTest, TheQualityReportIsWrittenBesideTheDarksAndOpened) {
  Start();
  ProcesoOnAFrameSet();
  Action(*form, "MenuQualityReport")->trigger();
  const std::string page = Path("dk_informe.html");
  ASSERT_TRUE(std::filesystem::is_regular_file(page));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(page)));
  EXPECT_EQ(Status(*form), "Informe de calidad: " + page);
  EXPECT_NE(ReadBytes(page).find("bias_9.fit"), std::string::npos);
  EXPECT_EQ(modals.Handled(), 0);
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(MenuTest, MastersAndHotPixelsGoWhereTheFolderDialogSays) {
  Start();
  ProcesoOnAFrameSet();
  const std::string target = dir.Dir() + "masters";
  std::filesystem::create_directory(target);
  std::string title, offered;
  // Cancelled first, then chosen.
  modals.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle().toStdString();
    offered = dialog->directory().absolutePath().toStdString() + "/";
    dialog->reject();
  });
  Action(*form, "MenuSaveMasters")->trigger();
  EXPECT_EQ(title, "Guardar masters y p\xC3\xADxeles calientes");
  EXPECT_EQ(offered, dir.Dir());
  EXPECT_TRUE(std::filesystem::is_empty(target));
  modals.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("FolderDialog"));
    dialog->setDirectory(QString::fromStdString(target));
    static_cast<QDialog*>(dialog)->accept();  // the dialog's own button
  });
  Action(*form, "MenuSaveMasters")->trigger();
  EXPECT_EQ(modals.Handled(), 2);
  for (const char* name :
       {"bias_master.fit", "thermal_master.fit", "hot_pixels.lst", "hot_pixels_mask.fit"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(target + "/" + name));
  }
  EXPECT_EQ(Status(*form), "Masters y p\xC3\xADxeles calientes guardados en " + target + "/");
}

TEST_F(MenuTest, CheckItemsAreKeptForTheNextStart) {
  Start();
  QAction* provenance = Action(*form, "MenuProvenance");
  form->PopupMenu1->Refresh();
  EXPECT_FALSE(provenance->isChecked());
  provenance->trigger();
  form->PopupMenu1->Refresh();
  EXPECT_TRUE(provenance->isChecked());
  EXPECT_EQ(ReadBytes(Path(kOptionsFile)),
            "[Calibrella]\r\nprocedencia=1\r\nrechazar_atipicos=0\r\n");
  form->close();
  EXPECT_FALSE(std::filesystem::exists(Path(kOptionsFile) + ".tmp"));
  Start();
  form->PopupMenu1->Refresh();
  EXPECT_TRUE(Action(*form, "MenuProvenance")->isChecked());
  EXPECT_FALSE(Action(*form, "MenuRejectOutliers")->isChecked());
}

// The file dialog answered with these files of a folder, typed into its name field (which
// has the focus, as when the user types) and opened.
ModalDriver::Action ChooseFilesIn(const std::string& folder, const QString& names) {
  return [folder, names](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder));
    // The dialog fills its list and its field (the last choice's first name) first.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QLineEdit* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setText(names);
    dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Open)
        ->click();
  };
}

TEST_F(MenuTest, DarksForLightsAreWrittenBesideTheDarks) {
  Start();
  const FrameSet set = WriteFrameSet(dir);
  Fill(form->ListBox1, set.bias);
  Fill(form->ListBox2, set.darks);
  WriteFrame(Path("l1.fit"), 4, 3, std::vector<uint16_t>(12, 1500), "60", "-10.3");
  WriteFrame(Path("l2.fit"), 4, 3, std::vector<uint16_t>(12, 1500), "60", "-9.8");
  modals.Then(ChooseFilesIn(dir.Dir(), QStringLiteral("\"l1.fit\" \"l2.fit\"")));
  Action(*form, "MenuDarksForLights")->trigger();
  EXPECT_EQ(modals.Handled(), 1);
  EXPECT_EQ(Status(*form),
            "Darks para los lights: 2 reales, 0 sint\xC3\xA9ticos, 0 rechazados (1 dark) en " +
                dir.Dir());
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("dark_60s_-10.0C.fit")));
  EXPECT_NE(ReadBytes(Path("darks_for_lights.csv")).find(Path("l2.fit")), std::string::npos);
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(MenuTest, CameraModelIsWrittenOrItsFindingsShown) {
  Start();
  modals.Then([](QWidget* modal) { qobject_cast<QFileDialog*>(modal)->reject(); });
  Action(*form, "MenuCameraModel")->trigger();
  EXPECT_EQ(modals.Handled(), 1);
  EXPECT_FALSE(std::filesystem::exists(Path("modelo.fits")));
  // Files that are no frames: the findings in the report window, nothing written.
  WriteBytes(dir.File("roto.fit"), "no es FITS");
  WriteBytes(dir.File("roto2.fit"), "tampoco");
  std::string report;
  modals.Then(ChooseFilesIn(dir.Dir(), QStringLiteral("\"roto.fit\" \"roto2.fit\"")));
  modals.Then([&](QWidget* modal) {
    ASSERT_EQ(modal, FError);
    report = FError->Memo1->toPlainText().toStdString();
    FError->Button1->click();
  });
  Action(*form, "MenuCameraModel")->trigger();
  EXPECT_EQ(modals.Handled(), 3);
  EXPECT_NE(report.find("roto.fit"), std::string::npos) << report;
  EXPECT_EQ(Status(*form), "Modelo de la c\xC3\xA1mara no hecho por errores");
  EXPECT_FALSE(std::filesystem::exists(Path("modelo.fits")));
  // A night's frames: the model and its report beside the dark files.
  WriteFrameSet(dir);
  QString names;
  for (int i = 0; i < 10; ++i) names += QStringLiteral("\"bias_%1.fit\" \"dark_%1.fit\" ").arg(i);
  // (The broken files go first: the dialog may offer the last choice while it fills its list.)
  std::filesystem::remove(Path("roto.fit"));
  std::filesystem::remove(Path("roto2.fit"));
  modals.Then(ChooseFilesIn(dir.Dir(), names));
  Action(*form, "MenuCameraModel")->trigger();
  EXPECT_EQ(modals.Handled(), 4);
  EXPECT_EQ(Status(*form), "Modelo de la c\xC3\xA1mara: " + Path("modelo.fits"));
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("modelo.fits")));
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("modelo.txt")));
  EXPECT_TRUE(form->Button2->isEnabled());
}

}  // namespace
}  // namespace calibrella::test
