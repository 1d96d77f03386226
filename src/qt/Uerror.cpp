#include "qt/Uerror.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "qt/Forms.h"
#include "ui/FormLayout.h"

namespace calibrella {

TFError* FError = nullptr;

TFError::TFError(QWidget* parent) : QDialog(parent) {
  const layout::Form& form = layout::kReportForm;
  setObjectName(FormText(form.name));
  setWindowTitle(FormText(form.title));
  setFont(FormFont());
  MakeFixedForm(this, QSize(form.client_width, form.client_height));

  // The report's box: word wrap and no scroll bars; it scrolls to follow the caret.
  Memo1 = new WholeFrame<QPlainTextEdit>(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(FormPlace(layout::Find(form, "Memo1")->place));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);

  const layout::Control& close = *layout::Find(form, "Button1");
  Button1 = new QPushButton(FormText(close.text), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(FormPlace(close.place));
  // No default button: Enter in the box is a new line there and closes nothing. Enter on
  // the focused button clicks it (keyPressEvent), as Space does.
  Button1->setAutoDefault(false);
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
  // A button that is not a default one passes Enter on to its window: here it clicks the
  // focused "Cerrar". (The box takes its own Enter, so this never comes from there.)
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && focusWidget() == Button1) {
    Button1->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace calibrella
