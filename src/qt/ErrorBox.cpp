#include "qt/ErrorBox.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWidget>
#include <algorithm>

#include "ui/WindowRules.h"

namespace calibrella {

QString ApplicationTitle(const QString& executable_path) {
  return QString::fromStdString(ApplicationTitle(executable_path.toStdString()));
}

void WidenForCaption(QMessageBox& box) {
  // A message box takes the width of its text; with a short text the window manager cuts
  // the caption ("Cal...lla"). Room for the caption in a title font half as large again,
  // and for the title bar's icon and buttons, keeps it whole.
  constexpr int kTitleBarExtras = 160;
  const int caption = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) * 3 / 2;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(
      new QSpacerItem(caption + kTitleBarExtras, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
      grid->rowCount(), 0, 1, grid->columnCount());
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

void ShowFailure(QWidget* parent, const std::string& caption, const std::string& text) {
  if (parent != nullptr && !parent->isVisible()) parent = nullptr;
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, parent);
  // Failure texts quote header values and file names: shown as written, never as markup.
  box.setTextFormat(Qt::PlainText);
  WidenForCaption(box);
  box.exec();
}

void ShowFailure(QWidget* parent, const std::string& text) {
  ShowFailure(parent, ApplicationTitle().toStdString(), text);
}

}  // namespace calibrella
