#include "qt/OpenDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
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
