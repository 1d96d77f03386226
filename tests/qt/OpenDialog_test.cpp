// Picking the frame lists: one dialog for both buttons, several files at once, typed names
// of missing files kept with their full path, the last choice's first name offered again,
// cancel leaving the list alone, and the one filter matched without regard to case.
#include "qt/OpenDialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "UiTestSupport.h"

namespace calibrella::test {
namespace {

QLineEdit* NameField(QWidget* dialog) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QPushButton* OpenButton(QWidget* dialog) {
  return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
      ->button(QDialogButtonBox::Open);
}

std::vector<std::string> Items(const QListWidget* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
  return items;
}

class OpenDialogTest : public FormTest {
 protected:
  void SetUp() override {
    for (const char* name : {"a.fit", "B.FITS", "cfts", "d.txt"}) Write(name, "");
    std::filesystem::create_directory(Path("sub"));
    Start();
  }

  // Types `text` into the file-name field of the dialog in the scratch directory and
  // presses Open. The field has the focus, as when the user types, so the dialog does not
  // replace the text with what its list has selected.
  ModalDriver::Action TypeAndOpen(const QString& text, bool* open_enabled = nullptr) {
    return [this, text, open_enabled](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->setDirectory(QString::fromStdString(dir.path().string()));
      QLineEdit* field = NameField(dialog);
      ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
      field->setFocus();
      ASSERT_TRUE(field->hasFocus());
      field->setText(text);
      if (open_enabled != nullptr) *open_enabled = OpenButton(dialog)->isEnabled();
      OpenButton(dialog)->click();
    };
  }
};

TEST_F(OpenDialogTest, ChoicesReplaceTheListAndTheFirstNameIsOfferedAgain) {
  bool open_enabled = false;
  modals.Then(TypeAndOpen(QStringLiteral("\"a.fit\" \"missing.fit\" \"cfts\""), &open_enabled));
  form->ListBox1->addItem(QStringLiteral("/old/entry.fit"));
  form->Button1->click();
  EXPECT_TRUE(open_enabled);
  EXPECT_EQ(Items(form->ListBox1),
            (std::vector<std::string>{Path("a.fit"), Path("missing.fit"), Path("cfts")}));

  std::string offered;
  modals.Then([&](QWidget* modal) {
    offered = NameField(modal)->text().toStdString();
    TypeAndOpen(QStringLiteral("B.FITS"))(modal);
  });
  form->Button3->click();  // the same dialog, from the other button
  EXPECT_EQ(offered, "a.fit");
  EXPECT_EQ(Items(form->ListBox2), (std::vector<std::string>{Path("B.FITS")}));

  std::string offered_dir;
  modals.Then([&](QWidget* modal) {
    offered = NameField(modal)->text().toStdString();
    offered_dir = qobject_cast<QFileDialog*>(modal)->directory().absolutePath().toStdString();
    qobject_cast<QFileDialog*>(modal)->reject();
  });
  form->Button1->click();
  EXPECT_EQ(offered, "B.FITS");
  EXPECT_EQ(offered_dir, dir.path().string());
  EXPECT_EQ(Items(form->ListBox1),  // cancelled: unchanged
            (std::vector<std::string>{Path("a.fit"), Path("missing.fit"), Path("cfts")}));
  EXPECT_EQ(form->OpenDialog1->FileName().toStdString(), Path("B.FITS"));
  EXPECT_TRUE(modals.AllUsed());
}

TEST_F(OpenDialogTest, ATypedDirectoryIsOpenedNotChosen) {
  std::string field_after;
  bool still_open = false;
  modals.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    NameField(dialog)->setText(QStringLiteral("sub"));
    OpenButton(dialog)->click();
    still_open = dialog->isVisible();
    field_after = dialog->directory().absolutePath().toStdString();
    dialog->reject();
  });
  form->Button1->click();
  EXPECT_TRUE(still_open);
  EXPECT_EQ(field_after, Path("sub"));
  EXPECT_EQ(form->ListBox1->count(), 0);
}

TEST_F(OpenDialogTest, OneFilterMatchedWithoutRegardToCase) {
  std::vector<std::string> listed, listed_again;
  std::vector<std::string> filters;
  auto list_names = [](QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    std::vector<std::string> names;
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
      names.push_back(
          view->model()->index(r, 0, view->rootIndex()).data().toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
  };
  modals.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 4; }, 5000));
    QTest::qWait(50);
    listed = list_names(dialog);
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    for (int i = 0; i < types->count(); ++i) filters.push_back(types->itemText(i).toStdString());
    emit types->activated(0);  // picking the filter again keeps its patterns
    QTest::qWait(50);
    listed_again = list_names(dialog);
    dialog->reject();
  });
  form->Button1->click();
  const std::vector<std::string> expected = {"B.FITS", "a.fit", "cfts", "sub"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed_again, expected);
  EXPECT_EQ(filters, (std::vector<std::string>{"Imágenes fit (*.fit;*.fits;*fts)"}));
  EXPECT_TRUE(form->OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(form->OpenDialog1->fileMode(), QFileDialog::ExistingFiles);
}

// The dialog opens in the detail view, large enough that the name, size, type and date of
// each file show in full: every column inside the view, each text within its column.
TEST_F(OpenDialogTest, EveryDetailColumnShowsInFull) {
  std::vector<std::string> cut;
  int columns_seen = 0;
  modals.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isVisible());
    const QModelIndex root = tree->rootIndex();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(root) >= 4; }, 5000));
    QTest::qWait(50);
    QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    for (int column = 0; column < 4; ++column) {
      if (header->isSectionHidden(column)) continue;
      ++columns_seen;
      const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
      if (right > tree->viewport()->width()) cut.push_back("column " + std::to_string(column));
      if (column == 0) continue;  // the names: a long one may be elided, as anywhere
      for (int row = 0; row < tree->model()->rowCount(root); ++row) {
        const QString text = tree->model()->index(row, column, root).data().toString();
        if (metrics.horizontalAdvance(text) + 8 > header->sectionSize(column))
          cut.push_back(text.toStdString());
      }
    }
    dialog->reject();
  });
  form->Button1->click();
  EXPECT_EQ(columns_seen, 4);
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

}  // namespace
}  // namespace calibrella::test
