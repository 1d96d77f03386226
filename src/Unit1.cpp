#include "Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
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
#include <clocale>
#include <limits>

#include "Uerror.h"
#include "calib/TimesText.h"
#include "platform/Cp1252.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/qt/ErrorBox.h"
#include "platform/qt/Forms.h"
#include "platform/qt/OpenDialog.h"
#include "ui/WindowRules.h"

namespace calibrella {

TForm1* Form1 = nullptr;

namespace {

const char kSettingsFile[] = "tiempos.ini";
const char kMarkerFile[] = "encasa.txt";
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

// The whole settings file. Raises "Cannot open file %s" when it cannot be opened.
std::string ReadSettingsFile(const std::string& path) {
  std::unique_ptr<InFile> in;
  try {
    in = std::make_unique<InFile>(path);
  } catch (const EInOutError&) {
    throw EFOpenError(path);
  }
  std::string bytes(in->size(), '\0');
  try {
    bytes.resize(in->Read(bytes.data(), bytes.size()));
  } catch (const EInOutError&) {
    throw Exception("Stream read error");
  }
  return bytes;
}

// Replaces the settings file whole, or leaves the old one untouched and raises
// "Cannot create file %s" / "Stream write error".
void WriteSettingsFile(const std::string& path, const std::string& bytes) {
  AtomicOutFile out(path, WriteErrors::kStream);
  out.Write(bytes.data(), bytes.size());
  out.Commit();
}

std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::vector<std::string> ListItems(const QListWidget* list) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i) names.push_back(FileName(list->item(i)->text()));
  return names;
}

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

// The status line: each text replaces Label1's; the window handles what is waiting as the
// pacer says (every few dozen milliseconds, after the last text of each stage, and at the
// end of the command), so thousands of texts do not cost thousands of passes of the
// event loop.
class TForm1::StatusLine : public ProgressSink {
 public:
  explicit StatusLine(TForm1& form) : form_(form) {}
  void Status(const std::string& text) override {
    if (pacer_.RunBefore(text)) RunEvents();
    // The text is set at once; the label is sized to it only before the window looks at it,
    // which saves measuring thousands of texts that are never drawn.
    form_.Label1->setText(QString::fromStdString(text));
    if (pacer_.Shown(text, EventPacer::Clock::now())) RunEvents();
  }
  // The end of a command: the last text is seen before anything else happens.
  void Finish() {
    if (pacer_.Pending()) RunEvents();
  }

 private:
  void RunEvents() {
    FitToText(form_.Label1);
    QCoreApplication::processEvents();
    pacer_.Ran(EventPacer::Clock::now());
  }

  TForm1& form_;
  EventPacer pacer_;
};

// Keeps the user from changing the inputs or starting another command while one runs;
// everything comes back, with the keyboard focus, however the command ends.
class TForm1::RunLock {
 public:
  explicit RunLock(TForm1& form)
      : form_(form), controls_(form.LockedControls()), focus_(form.focusWidget()) {
    form_.running_ = true;
    for (QWidget* control : controls_) control->setEnabled(false);
  }
  ~RunLock() {
    for (QWidget* control : controls_) control->setEnabled(true);
    if (focus_ != nullptr && focus_->isVisible() && focus_->isEnabled()) focus_->setFocus();
    form_.running_ = false;
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  TForm1& form_;
  std::vector<QWidget*> controls_;
  QWidget* focus_;
};

TForm1::TForm1(Calibration& engine, std::string program_dir, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      program_dir_(std::move(program_dir)),
      status_line_(std::make_unique<StatusLine>(*this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Calibrella (14/12/2006)"));
  setFont(FormFont());
  MakeFixedForm(this, QSize(508, 463));
  MakeControls();
  SetTabOrder();
  ListBox1->setFocus();
  CenterOnScreen(this);
  Guarded(this, [this] { FormCreate(); });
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
  std::string defaults;
  for (const std::string& line : DefaultTimes()) defaults += line + "\n";
  SetMemoText(defaults);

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

void TForm1::FormCreate() {
  std::setlocale(LC_NUMERIC, "C");  // "." as the decimal point; our own conversions need no locale
  engine_.State.ProgramDir = program_dir_;
  const std::string settings = program_dir_ + kSettingsFile;
  if (FileExists(settings)) {
    SetMemoText(Cp1252ToUtf8(NormalizeLineBreaks(ReadSettingsFile(settings))));
  }
  if (FileExists(program_dir_ + kMarkerFile)) ShowExpertControls();
}

void TForm1::MakeFilesFolder() const {
  const QString folder = QFile::decodeName(QByteArray::fromStdString(program_dir_));
  if (!QDir(folder).exists()) QDir().mkpath(folder);  // a failure shows in the write itself
}

void TForm1::FormClose() {
  MakeFilesFolder();
  WriteSettingsFile(program_dir_ + kSettingsFile, Utf8ToCp1252(NormalizeLineBreaks(MemoText())));
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!settings_written_) {
    if (!Guarded(this, [this] { FormClose(); })) {
      // The window stays open and the next close tries again, unless the user chooses to
      // leave without the list: with a settings file that cannot be written, the window
      // could otherwise never be closed.
      if (!QuitWithoutSettings()) {
        event->ignore();
        return;
      }
    }
    settings_written_ = true;
  }
  if (running_) {
    event->ignore();  // the command goes on to its end, then RunCommand closes the window
    return;
  }
  settings_written_ = false;
  event->accept();
}

bool TForm1::QuitWithoutSettings() {
  QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                  QStringLiteral("No se ha podido guardar la lista de tiempos.\n"
                                 "¿Cerrar de todos modos? Los tiempos no se guardarán."),
                  QMessageBox::NoButton, this);
  box.setObjectName(QStringLiteral("QuitWithoutSettings"));
  QPushButton* quit = box.addButton(QStringLiteral("Cerrar"), QMessageBox::AcceptRole);
  QPushButton* stay = box.addButton(QStringLiteral("Volver"), QMessageBox::RejectRole);
  box.setDefaultButton(stay);
  box.setEscapeButton(stay);
  WidenForCaption(box);
  box.exec();
  return box.clickedButton() == quit;
}

void TForm1::ShowExpertControls() {
  for (QWidget* expert : {static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Button5),
                          static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button7),
                          static_cast<QWidget*>(Button8)})
    expert->show();
}

void TForm1::SetMemoText(const std::string& utf8) {
  // The file's CR LF are "\n" in the box; NormalizeLineBreaks has made every break CR LF.
  QString text = QString::fromStdString(utf8);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Memo1->setPlainText(text);
}

std::string TForm1::MemoText() const {
  // The raw text keeps every character as typed (toPlainText() would turn no-break spaces
  // into blanks); paragraph ends and the line separators of Shift+Enter are line breaks.
  QString text = Memo1->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return text.toStdString();
}

CalibrationInputs TForm1::Inputs() const {
  CalibrationInputs in;
  in.bias = ListItems(ListBox1);
  in.darks = ListItems(ListBox2);
  in.times = SplitTimesText(MemoText());
  in.base_name = Edit1->text().toStdString();
  in.minimum_count = CheckBox1->isChecked();
  return in;
}

void TForm1::SetStatus(const std::string& text) {
  Label1->setText(QString::fromStdString(text));
  FitToText(Label1);  // grows to the right; the window cuts what passes its edge
}

std::vector<QWidget*> TForm1::LockedControls() const {
  return {ListBox1,  ListBox2, Button1, Button3, Memo1,   Button4, Edit1,
          CheckBox1, Button2,  Button5, Button6, Button7, Button8};
}

template <class Command>
void TForm1::RunCommand(Command&& command) {
  if (running_) return;  // the command buttons are disabled while a command runs
  Guarded(this, [&] {
    RunLock lock(*this);
    try {
      command();
    } catch (...) {
      status_line_->Finish();
      throw;
    }
    status_line_->Finish();
  });
  if (settings_written_) close();  // the window was closed while the command ran
}

void TForm1::PickFiles(QListWidget* list) {
  Guarded(this, [&] {
    const QStringList names = OpenDialog1->Choose();
    if (names.isEmpty()) return;  // cancelled: the list stays as it was
    list->clear();
    list->addItems(names);
  });
}

void TForm1::ShowReport() {
  status_line_->Finish();  // the last text is on screen before the report covers the window
  if (FError != nullptr) FError->ShowReport(engine_.Report);
}

void TForm1::Button1Click() { PickFiles(ListBox1); }
void TForm1::Button3Click() { PickFiles(ListBox2); }
void TForm1::Button4Click() {
  Guarded(this, [this] { Memo1->clear(); });
}

void TForm1::Button2Click() {
  RunCommand([this] {
    MakeFilesFolder();
    engine_.Proceso(Inputs(), *status_line_, [this] { ShowReport(); });
  });
}

void TForm1::Button5Click() {
  RunCommand(
      [this] { engine_.VerificaCommand(Inputs(), *status_line_, [this] { ShowReport(); }); });
}

void TForm1::Button6Click() {
  RunCommand([this] { MasterBias(); });
}
void TForm1::Button7Click() {
  RunCommand([this] { MasterTermico(); });
}
void TForm1::Button8Click() {
  RunCommand([this] {
    MakeFilesFolder();
    HaceDarks();
  });
}

void TForm1::Verifica() { engine_.Verifica(Inputs(), *status_line_); }
void TForm1::MasterBias() { engine_.MasterBias(Inputs(), *status_line_); }
void TForm1::MasterTermico() { engine_.MasterTermico(Inputs(), *status_line_); }
void TForm1::HaceDarks() { engine_.HaceDarks(Inputs(), *status_line_); }

}  // namespace calibrella
