#include "qt/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <algorithm>
#include <limits>

#include "qt/ErrorBox.h"
#include "qt/Forms.h"
#include "qt/OpenDialog.h"
#include "ui/MainForm.h"

namespace calibrella {

TForm1* Form1 = nullptr;

namespace {

constexpr int kItemHeight = 13;
constexpr int kLabelHeight = 13;
constexpr int kCreditHeight = 15;

// A list box that shows where the keyboard focus is even with no item to carry it: the
// focus rectangle stands where the first item would, as on a Windows desktop.
class ListBox : public WholeFrame<QListWidget> {
 public:
  using WholeFrame::WholeFrame;

 protected:
  void paintEvent(QPaintEvent* event) override {
    WholeFrame::paintEvent(event);
    if (!hasFocus() || currentIndex().isValid()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = QRect(0, 0, viewport()->width(), kItemHeight);
    option.backgroundColor = palette().color(QPalette::Base);
    // Shown whether the focus came by keyboard or not: the window opens with it here.
    option.state |= QStyle::State_KeyboardFocusChange;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
  void focusInEvent(QFocusEvent* event) override {
    WholeFrame::focusInEvent(event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    WholeFrame::focusOutEvent(event);
    viewport()->update();
  }
};

// List items of a fixed height, as the lists show file names.
class FixedHeightItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kItemHeight);
    return size;
  }
};

std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Labels show one line and size themselves to their text, keeping their height.
void FitToText(QLabel* label) {
  label->resize(std::max(label->sizeHint().width(), 1), label->height());
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint place,
                  int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(QRect(place, QSize(1, height)));
  FitToText(label);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  button->setAutoDefault(true);  // Enter clicks the focused button, as Space does
  return button;
}

QListWidget* MakeList(QWidget* parent, const char* name, QRect place) {
  auto* list = new ListBox(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setGeometry(place);
  list->setItemDelegate(new FixedHeightItems(list));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long paths are cut
  list->setTextElideMode(Qt::ElideNone);
  return list;
}

QFrame* MakeBevel(QWidget* parent, const char* name, QRect place) {
  auto* bevel = new QFrame(parent);
  bevel->setObjectName(QString::fromLatin1(name));
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(place);
  return bevel;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Calibrella (14/12/2006)"));
  setFont(FormFont());
  MakeFixedForm(this, QSize(508, 463));
  MakeControls();
  SetTabOrder();
  ListBox1->setFocus();
  CenterOnScreen(this);
}

TForm1::~TForm1() = default;

void TForm1::MakeControls() {
  ListBox1 = MakeList(this, "ListBox1", {100, 12, 389, 100});
  Button1 = MakeButton(this, "Button1", QStringLiteral("Bias..."), {16, 12, 75, 25});
  OpenDialog1 =
      new TOpenDialog(this, QStringLiteral("Imágenes fit (*.fit;*.fits;*fts)"),
                      {QStringLiteral("*.fit"), QStringLiteral("*.fits"), QStringLiteral("*fts")});
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  Button2 = MakeButton(this, "Button2", QStringLiteral("Proceso"), {16, 387, 75, 25});
  Label1 = MakeLabel(this, "Label1", QString(), {100, 393}, kLabelHeight);
  ListBox2 = MakeList(this, "ListBox2", {100, 119, 389, 100});
  Button3 = MakeButton(this, "Button3", QStringLiteral("Dark..."), {16, 119, 75, 25});

  Memo1 = new WholeFrame<QPlainTextEdit>(this, /*show_focus=*/true);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(100, 227, 49, 100);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setTabChangesFocus(true);
  EvenLineSteps(Memo1);

  Label2 = MakeLabel(this, "Label2", QStringLiteral("Tiempos:"), {48, 232}, kLabelHeight);
  Button4 = MakeButton(this, "Button4", QStringLiteral("Borrar"), {160, 300, 75, 25});
  Label3 = MakeLabel(this, "Label3", QStringLiteral("Nombre: "), {48, 355}, kLabelHeight);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(100, 351, 121, 21);
  Edit1->setMaxLength(std::numeric_limits<int>::max());
  Label4 = MakeLabel(this, "Label4", QStringLiteral("_NNN.fit"), {230, 355}, kLabelHeight);
  Bevel1 = MakeBevel(this, "Bevel1", {16, 338, 474, 2});
  Label5 =
      MakeLabel(this, "Label5", QStringLiteral("Calibrella · darks sintéticos para cámaras CCD"),
                {16, 445}, kCreditHeight);
  Label5->setFont(CreditFont());
  FitToText(Label5);
  Bevel2 = MakeBevel(this, "Bevel2", {16, 426, 474, 2});

  CheckBox1 = new QCheckBox(QStringLiteral("Aplicar limitación de cantidad"), this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setGeometry(292, 232, 185, 17);
  CheckBox1->setChecked(true);
  Button5 = MakeButton(this, "Button5", QStringLiteral("Verifica"), {281, 260, 94, 25});
  Button6 = MakeButton(this, "Button6", QStringLiteral("Master Bias"), {281, 292, 94, 25});
  Button7 = MakeButton(this, "Button7", QStringLiteral("Master Térmico"), {384, 260, 94, 25});
  Button8 = MakeButton(this, "Button8", QStringLiteral("Hace Darks"), {384, 292, 94, 25});
  for (QWidget* expert : {static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Button5),
                          static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button7),
                          static_cast<QWidget*>(Button8)})
    expert->hide();

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
}

void TForm1::SetTabOrder() {
  const QWidget* order[] = {ListBox1, Button1,   Button2, ListBox2, Button3, Memo1,  Button4,
                            Edit1,    CheckBox1, Button5, Button6,  Button7, Button8};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

void TForm1::FormCreate() { form_->FormCreate(); }
void TForm1::FormClose() { form_->FormClose(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (form_ == nullptr || form_->OnCloseRequest()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::CloseWindow() { close(); }

bool TForm1::AskQuitWithoutSettings(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::NoButton, this);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName(QStringLiteral("QuitWithoutSettings"));
  QPushButton* quit = box.addButton(QString::fromUtf8(kQuitButton), QMessageBox::AcceptRole);
  QPushButton* stay = box.addButton(QString::fromUtf8(kStayButton), QMessageBox::RejectRole);
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  WidenForCaption(box);
  box.exec();
  return box.clickedButton() == quit;
}

void TForm1::ShowError(const std::string& caption, const std::string& text) {
  ShowFailure(this, caption, text);
}

void TForm1::ShowExpertControls() {
  for (QWidget* expert : {static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Button5),
                          static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button7),
                          static_cast<QWidget*>(Button8)})
    expert->show();
}

void TForm1::SetMemoText(const std::string& text) {
  Memo1->setPlainText(QString::fromStdString(text));
}

std::string TForm1::MemoText() const {
  // The raw text keeps every character as typed (toPlainText() would turn no-break spaces
  // into blanks); paragraph ends and the line separators of Shift+Enter are line breaks.
  QString text = Memo1->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return text.toStdString();
}

QListWidget* TForm1::List(FormList list) const {
  return list == FormList::kBias ? ListBox1 : ListBox2;
}

std::vector<std::string> TForm1::ListItems(FormList list) const {
  const QListWidget* box = List(list);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(box->count()));
  for (int i = 0; i < box->count(); ++i) names.push_back(FileName(box->item(i)->text()));
  return names;
}

void TForm1::SetListItems(FormList list, const std::vector<std::string>& items) {
  QListWidget* box = List(list);
  box->clear();
  for (const std::string& name : items)
    box->addItem(QFile::decodeName(QByteArray::fromStdString(name)));
}

std::string TForm1::EditText() const { return Edit1->text().toStdString(); }
bool TForm1::CheckBoxChecked() const { return CheckBox1->isChecked(); }

CalibrationInputs TForm1::Inputs() const { return form_->Inputs(); }
bool TForm1::Running() const { return form_->Running(); }
const std::string& TForm1::ProgramDir() const { return form_->ProgramDir(); }

void TForm1::SetStatus(const std::string& text) {
  Label1->setText(QString::fromStdString(text));
  FitToText(Label1);  // grows to the right; the window cuts what passes its edge
}

void TForm1::SetStatusText(const std::string& text) {
  // The label is sized to the text only before the window looks at it (ProcessEvents),
  // which saves measuring thousands of texts that are never drawn.
  Label1->setText(QString::fromStdString(text));
}

void TForm1::ProcessEvents() {
  FitToText(Label1);
  QCoreApplication::processEvents();
}

std::vector<QWidget*> TForm1::LockedControls() const {
  return {ListBox1,  ListBox2, Button1, Button3, Memo1,   Button4, Edit1,
          CheckBox1, Button2,  Button5, Button6, Button7, Button8};
}

void TForm1::LockInputs(bool locked) {
  if (locked) {
    focus_before_lock_ = focusWidget();
    for (QWidget* control : LockedControls()) control->setEnabled(false);
    return;
  }
  for (QWidget* control : LockedControls()) control->setEnabled(true);
  QWidget* focus = focus_before_lock_;
  focus_before_lock_ = nullptr;
  if (focus != nullptr && focus->isVisible() && focus->isEnabled()) focus->setFocus();
}

std::vector<std::string> TForm1::ChooseFiles() {
  std::vector<std::string> names;
  for (const QString& name : OpenDialog1->Choose()) names.push_back(FileName(name));
  return names;
}

void TForm1::ShowReport(const std::vector<std::string>& lines) {
  if (report_ != nullptr) report_->ShowReport(lines);
}

void TForm1::Button1Click() { form_->Button1Click(); }
void TForm1::Button2Click() { form_->Button2Click(); }
void TForm1::Button3Click() { form_->Button3Click(); }
void TForm1::Button4Click() { form_->Button4Click(); }
void TForm1::Button5Click() { form_->Button5Click(); }
void TForm1::Button6Click() { form_->Button6Click(); }
void TForm1::Button7Click() { form_->Button7Click(); }
void TForm1::Button8Click() { form_->Button8Click(); }

void TForm1::Verifica() { form_->Verifica(); }
void TForm1::MasterBias() { form_->MasterBias(); }
void TForm1::MasterTermico() { form_->MasterTermico(); }
void TForm1::HaceDarks() { form_->HaceDarks(); }

}  // namespace calibrella
