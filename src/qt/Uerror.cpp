#include "qt/Uerror.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "qt/Forms.h"

namespace calibrella {

TFError* FError = nullptr;

TFError::TFError(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FError"));
  setWindowTitle(QStringLiteral("Calibrella - Informe de errores"));
  setFont(FormFont());
  MakeFixedForm(this, QSize(475, 349));

  Memo1 = new WholeFrame<QPlainTextEdit>(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(12, 12, 449, 289);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);

  Button1 = new QPushButton(QStringLiteral("Cerrar"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(386, 314, 75, 25);
  Button1->setAutoDefault(false);  // no default button: Enter does not close the window
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  setTabOrder(Memo1, Button1);
  CenterOnScreen(this);  // later showings keep the place where the user left it
}

void TFError::Button1Click() { reject(); }

void TFError::ShowReport(const std::vector<std::string>& lines) {
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + u'\n';
  Memo1->setPlainText(text);
  Memo1->setFocus();
  exec();
}

void TFError::keyPressEvent(QKeyEvent* event) {
  // No cancel button either: Escape does not close the window.
  if (event->matches(QKeySequence::Cancel)) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace calibrella
