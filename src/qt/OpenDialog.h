// The multi-select file-open dialog of the main window (Qt's own dialog, never the desktop's,
// so it behaves the same everywhere and tests can drive it).
//
// - One filter entry: its description is shown as given and its patterns (split at ";")
//   are matched without regard to case; names that match none are not listed.
// - Several files can be chosen at once. A typed name of a file that does not exist is
//   accepted too, with its full path; a typed directory is opened, as usual.
// - Choose() remembers the first name of the last accepted choice and shows it in the
//   file-name field the next time the dialog opens.
// - It opens in the detail view, large enough to show each file's name, size, type and
//   date in full.
#pragma once

#include <QFileDialog>
#include <QStringList>

namespace calibrella {

class TOpenDialog : public QFileDialog {
 public:
  TOpenDialog(QWidget* parent, const QString& description, const QStringList& patterns);

  // Opens the dialog modally. Returns the chosen full path names in the dialog's order,
  // or an empty list when the user cancels.
  QStringList Choose();

  // The first name of the last accepted choice; empty before the first.
  const QString& FileName() const { return file_name_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyPatterns();
  void KeepOpenButtonForTypedNames();
  void ShowEveryColumn();
  // The names in the file-name field ("a.fit" or "a.fit" "b.fit"), as full paths.
  QStringList TypedNames() const;

  QStringList patterns_;
  QStringList chosen_;
  QString file_name_;
  bool sized_ = false;  // sized to show every column at its first showing
};

}  // namespace calibrella
