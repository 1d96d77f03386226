#include "qt/OpenDialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

namespace calibrella {

TOpenDialog::TOpenDialog(QWidget* parent, const QString& description, const QStringList& patterns)
    : QFileDialog(parent), patterns_(patterns) {
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  setNameFilter(description);
  // Qt splits a filter's patterns at blanks only, so "*.fit;*.fits" would be one pattern
  // that matches nothing. The patterns go to the file list directly, also each time the
  // filter is picked again in its box.
  ApplyPatterns();
  if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
    connect(types, &QComboBox::activated, this, [this] { ApplyPatterns(); });
  KeepOpenButtonForTypedNames();
  ShowEveryColumn();
}

// Qt's dialog opens at a size that cuts its detail columns, and the date most of all. It
// opens in the detail view at a size that shows them all: the side bar as wide as its
// places, the size, type and date columns as wide as the longest of their usual texts (and
// their titles) in the font the dialog is shown in, the name taking the rest; and as a
// folder's files come in, a column whose texts there are longer (a type named in the
// desktop's language) grows to them.
void TOpenDialog::ShowEveryColumn() {
  setViewMode(QFileDialog::Detail);
  auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* model = findChild<QFileSystemModel*>();
  if (tree == nullptr || model == nullptr) return;
  QHeaderView* header = tree->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column <= 3; ++column) header->setSectionHidden(column, false);
  auto grow = [tree, header] {
    for (int column = 1; column <= 3; ++column) {
      // (Public in the view's base class, which the tree overrides.)
      const int needed = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column);
      if (needed > header->sectionSize(column)) header->resizeSection(column, needed);
    }
  };
  connect(model, &QFileSystemModel::rowsInserted, tree, grow);
  connect(model, &QFileSystemModel::dataChanged, tree, grow);
  connect(model, &QFileSystemModel::directoryLoaded, tree, grow);
}

void TOpenDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  if (sized_) return;  // later showings keep the size the user gave it
  sized_ = true;
  auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"));
  if (tree == nullptr) return;
  QHeaderView* header = tree->header();
  const QFontMetrics metrics(tree->font());
  const int pad =
      2 * metrics.averageCharWidth() + header->style()->pixelMetric(QStyle::PM_HeaderMarkSize);
  auto widest = [&](int column, const QStringList& samples) {
    int width = header->sectionSizeHint(column);
    for (const QString& sample : samples)
      width = std::max(width, metrics.horizontalAdvance(sample) + pad);
    return width;
  };
  const QString date =
      QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
  const int columns[] = {
      widest(1, {QStringLiteral("1023.9 KiB"), QStringLiteral("1023 bytes")}),
      widest(2, {QStringLiteral("FITS document"), QStringLiteral("empty document")}),
      widest(3, {date}),
  };
  int others = 0;
  for (int i = 0; i < 3; ++i) {
    header->resizeSection(i + 1, std::max(header->sectionSize(i + 1), columns[i]));
    others += header->sectionSize(i + 1);
  }
  // The side bar as wide as its places' names.
  int side = 0;
  auto* sidebar = findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
  if (sidebar != nullptr && splitter != nullptr) {
    side = static_cast<QAbstractItemView*>(sidebar)->sizeHintForColumn(0) +
           2 * sidebar->frameWidth() + sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < side) {
      splitter->setSizes({side, std::max(sizes[1], splitter->width() - side)});
    }
  }
  // Room for a name of about forty characters beside them; the rest of the dialog (its
  // labels, margins and the tree's frame) as it is now beside the tree.
  const int name = 40 * metrics.averageCharWidth();
  const int around = width() - tree->width();
  const int wanted = around + std::max(0, side - (splitter ? splitter->sizes().value(0) : 0)) +
                     name + others + 4 * metrics.averageCharWidth();
  const QSize before = size();
  resize(std::max(width(), wanted), std::max(height(), 30 * metrics.height()));
  // Still centred where it was placed (over the main window).
  move(pos() - QPoint((width() - before.width()) / 2, (height() - before.height()) / 2));
}

void TOpenDialog::ApplyPatterns() {
  if (auto* model = findChild<QFileSystemModel*>()) {
    model->setNameFilterDisables(false);  // names that match no pattern are not listed
    model->setFilter(model->filter() & ~QDir::CaseSensitive);
    model->setNameFilters(patterns_);
  }
}

// Qt's dialog greys its Open button while the file-name field names a missing file; here
// such a name is a valid choice, so the button comes back whenever the field holds text.
void TOpenDialog::KeepOpenButtonForTypedNames() {
  auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (field == nullptr || buttons == nullptr) return;
  auto enable = [field, buttons] {
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    if (open != nullptr && !field->text().trimmed().isEmpty()) open->setEnabled(true);
  };
  connect(field, &QLineEdit::textChanged, this, enable);
  if (auto* model = findChild<QFileSystemModel*>())
    connect(model, &QFileSystemModel::directoryLoaded, this, enable);
}

QStringList TOpenDialog::TypedNames() const {
  auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (field == nullptr) return {};
  const QString text = field->text();
  QStringList names;
  if (!text.contains(u'"')) {
    if (!text.trimmed().isEmpty()) names << text;
  } else {
    // "a.fit" "b.fit": the names are the quoted parts.
    const QStringList parts = text.split(u'"');
    for (int i = 1; i < parts.size(); i += 2) {
      if (!parts[i].isEmpty()) names << parts[i];
    }
  }
  const QDir dir = directory();
  for (QString& name : names) name = QDir::cleanPath(dir.absoluteFilePath(name));
  return names;
}

void TOpenDialog::accept() {
  // The names in the field are the choice (a selection in the list puts its names there),
  // whether their files exist or not; a typed directory is opened by Qt's own handling.
  const QStringList typed = TypedNames();
  const bool any_directory = std::any_of(typed.begin(), typed.end(),
                                         [](const QString& n) { return QFileInfo(n).isDir(); });
  if (!typed.isEmpty() && !any_directory) {
    chosen_ = typed;
    QDialog::accept();
    return;
  }
  QFileDialog::accept();
  if (result() == QDialog::Accepted) chosen_ = selectedFiles();
}

QStringList TOpenDialog::Choose() {
  chosen_.clear();
  if (!file_name_.isEmpty()) {
    selectFile(file_name_);
  } else if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    field->clear();
  }
  ApplyPatterns();
  if (exec() != QDialog::Accepted || chosen_.isEmpty()) return {};
  file_name_ = chosen_.first();
  return chosen_;
}

}  // namespace calibrella
