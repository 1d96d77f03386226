#include "qt/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <limits>

#include "platform/Desktop.h"
#include "platform/Errors.h"
#include "qt/ErrorBox.h"
#include "qt/Forms.h"
#include "qt/MainMenu.h"
#include "qt/OpenDialog.h"
#include "ui/FormLayout.h"
#include "ui/MainForm.h"
#include "ui/WindowHints.h"

namespace calibrella {

TForm1* Form1 = nullptr;

namespace {

// Shared by the item delegate and the empty list's focus rectangle, so that the rectangle has
// exactly the size of a row.
constexpr int kItemHeight = layout::kListItemHeight;

// Encodes a path for the file system. SetListItems() and ChooseFolder() decode with the matching
// QFile::decodeName(), so a name taken from a list opens the same file.
std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The local files and folders a drag carries, as full paths; none for anything else.
std::vector<std::string> DraggedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(FileName(url.toLocalFile()));
  return paths;
}

// A list box that shows where the keyboard focus is even with no item to carry it: the
// focus rectangle stands where the first item would, as on a Windows desktop. Files and
// folders dragged from the desktop may be dropped on it; what they give is Dropped's.
class ListBox : public WholeFrame<QListWidget> {
 public:
  explicit ListBox(QWidget* parent) : WholeFrame(parent) {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
  }
  std::function<void(const std::vector<std::string>&)> Dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { Consider(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { Consider(event); }
  void dropEvent(QDropEvent* event) override {
    const std::vector<std::string> paths = DraggedPaths(event->mimeData());
    if (paths.empty() || !Dropped) {
      event->ignore();
      return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Dropped(paths);
  }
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

 private:
  // Files and folders are taken (as copies: nothing is moved); anything else is refused.
  void Consider(QDragMoveEvent* event) {
    if (DraggedPaths(event->mimeData()).empty()) {
      event->ignore();
      return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
};

// The status line: it holds the stage's text whole, and draws a text wider than the room
// left to the window's right edge with the middle of its path left out (the file's name
// stays); the whole text is then also its tooltip's first line.
class StatusLabel : public QLabel {
 public:
  // The right edge the text keeps clear of: that of the separators under and above it.
  static constexpr int kRightEdge = 490;

  StatusLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

  void SetTip(const QString& tip) {
    tip_ = tip;
    setToolTip(tip);
  }

  // The text as drawn now.
  QString Shown() const {
    const int room = kRightEdge - x() - 2 * margin();
    const QFontMetrics metrics(font());
    const std::string whole = text().toStdString();
    return QString::fromStdString(ElidePathInMiddle(whole, [&](const std::string& s) {
      return metrics.horizontalAdvance(QString::fromStdString(s)) <= room;
    }));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      const QString shown = Shown();
      const QString tip =
          shown == text() || text().isEmpty()
              ? tip_
              : text() + (tip_.isEmpty() ? QString() : QStringLiteral("\n\n") + tip_);
      if (!tip.isEmpty())
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
      return true;
    }
    return QLabel::event(event);
  }
  void paintEvent(QPaintEvent* event) override {
    const QString shown = Shown();
    if (shown == text()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
  }

 private:
  QString tip_;
};

// List items of a fixed height, as the lists show file names.
class FixedHeightItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Replaces the height alone; the width still follows the item's text and style.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kItemHeight);
    return size;
  }
};

// Labels show one line and size themselves to their text, keeping their height.
void FitToText(QLabel* label) {
  // The width never falls below one pixel: a hint of 0 gives 1, a hint of 120 gives 120.
  label->resize(std::max(label->sizeHint().width(), 1), label->height());
}

QLabel* MakeLabel(QWidget* parent, const layout::Control& c) {
  auto* label = c.name == "Label1" ? new StatusLabel(FormText(c.text), parent)
                                   : new QLabel(FormText(c.text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(QRect(QPoint(c.place.left, c.place.top), QSize(1, c.place.height)));
  if (c.font == layout::Font::kCredit) label->setFont(CreditFont());
  FitToText(label);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const layout::Control& c) {
  auto* button = new QPushButton(FormText(c.text), parent);
  button->setGeometry(FormPlace(c.place));
  button->setAutoDefault(true);  // Enter clicks the focused button, as Space does
  return button;
}

QListWidget* MakeList(QWidget* parent, const layout::Control& c) {
  auto* list = new ListBox(parent);
  list->setGeometry(FormPlace(c.place));
  // A view does not take ownership of its delegate, so the list is made its parent and deletes it.
  list->setItemDelegate(new FixedHeightItems(list));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long paths are cut
  list->setTextElideMode(Qt::ElideNone);
  return list;
}

// The times box: a line wider than the box wraps; the vertical scroll bar is always there;
// Tab moves the focus on.
QPlainTextEdit* MakeMemo(QWidget* parent, const layout::Control& c) {
  auto* memo = new WholeFrame<QPlainTextEdit>(parent, /*show_focus=*/true);
  memo->setGeometry(FormPlace(c.place));
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setTabChangesFocus(true);
  EvenLineSteps(memo);
  return memo;
}

QLineEdit* MakeEdit(QWidget* parent, const layout::Control& c) {
  auto* edit = new QLineEdit(FormText(c.text), parent);
  edit->setGeometry(FormPlace(c.place));
  // Lifts Qt's default limit of 32767 characters, beyond which typed or pasted text would be cut.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QFrame* MakeBevel(QWidget* parent, const layout::Control& c) {
  auto* bevel = new QFrame(parent);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(FormPlace(c.place));
  return bevel;
}

QCheckBox* MakeCheckBox(QWidget* parent, const layout::Control& c) {
  auto* box = new QCheckBox(FormText(c.text), parent);
  box->setGeometry(FormPlace(c.place));
  box->setChecked(c.checked);
  return box;
}

// The file dialog of "Bias..." and "Dark...": one filter, named by the description's text.
TOpenDialog* MakeOpenDialog(QWidget* parent, const layout::Control& c) {
  // A pattern text of the form "a;b" arrives in the dialog as the two entries "a" and "b".
  return new TOpenDialog(parent, FormText(c.text), FormText(layout::kFitPatterns).split(u';'));
}

// Makes one control as a child of the parent, which then owns it. MakeControls() uses the result
// without a null check, so a kind added to the description needs its case here as well.
QObject* MakeControl(QWidget* parent, const layout::Control& c) {
  switch (c.kind) {
    case layout::Kind::kListBox:
      return MakeList(parent, c);
    case layout::Kind::kButton:
      return MakeButton(parent, c);
    case layout::Kind::kLabel:
      return MakeLabel(parent, c);
    case layout::Kind::kMemo:
      return MakeMemo(parent, c);
    case layout::Kind::kEdit:
      return MakeEdit(parent, c);
    case layout::Kind::kBevel:
      return MakeBevel(parent, c);
    case layout::Kind::kCheckBox:
      return MakeCheckBox(parent, c);
    case layout::Kind::kOpenDialog:
      return MakeOpenDialog(parent, c);
  }
  return nullptr;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  const layout::Form& form = layout::kMainForm;
  setObjectName(FormText(form.name));
  setWindowTitle(FormText(form.title));
  setFont(FormFont());
  MakeFixedForm(this, QSize(form.client_width, form.client_height));
  MakeControls();
  SetTabOrder();
  PopupMenu1 = new TMainMenu(this, [this] { return form_; });
  opener_ = [this](const QUrl& url) { return OpenOnDesktop(url); };
  ListBox1->setFocus();
  CenterOnScreen(this);
}

TForm1::~TForm1() = default;

// Finds a control by its object name and type, or gives null when there is none. Direct children
// suffice, and the search stays out of the inner widgets of lists and text boxes.
template <class T>
T* TForm1::Made(const char* name) const {
  return findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

void TForm1::MakeControls() {
  // In the declared order, which is also the order the controls stack in.
  for (const layout::Control& c : layout::kMainForm.controls) {
    QObject* made = MakeControl(this, c);
    made->setObjectName(FormText(c.name));
    if (c.kind == layout::Kind::kOpenDialog) OpenDialog1 = static_cast<TOpenDialog*>(made);
    if (!layout::OnForm(c.kind)) continue;
    auto* control = static_cast<QWidget*>(made);
    if (c.expert) {
      control->hide();
      expert_.push_back(control);
    }
    if (c.locked) locked_.push_back(control);
    if (ShowsMenuHint(c)) control->setToolTip(QString::fromUtf8(kMenuHintText));
    if (c.click != nullptr) {
      connect(static_cast<QPushButton*>(control), &QPushButton::clicked, this,
              [this, click = c.click] {
                if (form_ != nullptr) (form_->*click)();
              });
    }
  }
  ListBox1 = Made<QListWidget>("ListBox1");
  Button1 = Made<QPushButton>("Button1");
  Button2 = Made<QPushButton>("Button2");
  Label1 = Made<QLabel>("Label1");
  ListBox2 = Made<QListWidget>("ListBox2");
  Button3 = Made<QPushButton>("Button3");
  Memo1 = Made<QPlainTextEdit>("Memo1");
  Label2 = Made<QLabel>("Label2");
  Button4 = Made<QPushButton>("Button4");
  Label3 = Made<QLabel>("Label3");
  Edit1 = Made<QLineEdit>("Edit1");
  Label4 = Made<QLabel>("Label4");
  Bevel1 = Made<QFrame>("Bevel1");
  Label5 = Made<QLabel>("Label5");
  Bevel2 = Made<QFrame>("Bevel2");
  CheckBox1 = Made<QCheckBox>("CheckBox1");
  Button5 = Made<QPushButton>("Button5");
  Button6 = Made<QPushButton>("Button6");
  Button7 = Made<QPushButton>("Button7");
  Button8 = Made<QPushButton>("Button8");
  static_cast<StatusLabel*>(Label1)->SetTip(QString::fromUtf8(kMenuHintText));
  for (FormList list : {FormList::kBias, FormList::kDarks}) {
    static_cast<ListBox*>(List(list))->Dropped = [this, list](const std::vector<std::string>& p) {
      if (form_ != nullptr) form_->DropOnList(list, p);
    };
  }
}

// Links the controls pairwise: for A, B, C the calls are (A, B) and (B, C). The temporary string
// holding the name lives until Made() has returned.
void TForm1::SetTabOrder() {
  QWidget* previous = nullptr;
  for (const layout::Control* c : layout::TabOrder(layout::kMainForm)) {
    QWidget* control = Made<QWidget>(std::string(c->name).c_str());
    if (previous != nullptr) setTabOrder(previous, control);
    previous = control;
  }
}

// These two, like the other plain forwarders below, use form_ unchecked and so need an attached
// MainForm; the clicked signals and closeEvent() do check it.
void TForm1::FormCreate() { form_->FormCreate(); }
void TForm1::FormClose() { form_->FormClose(); }

// Without a behaviour the window simply closes. Otherwise OnCloseRequest() decides, and ignoring
// the event keeps the window open.
void TForm1::closeEvent(QCloseEvent* event) {
  if (form_ == nullptr || form_->OnCloseRequest()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// close() sends a close event, so this path also passes through closeEvent() and asks
// OnCloseRequest().
void TForm1::CloseWindow() { close(); }

void TForm1::PopupMenuAt(const QPoint& global) { PopupMenu1->popup(global); }

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  PopupMenuAt(event->globalPos());
  event->accept();
}

// The modifiers must match exactly: Ctrl+Shift+F10, for example, goes to the base class like any
// other key.
void TForm1::keyPressEvent(QKeyEvent* event) {
  const bool menu_key = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
  const bool shift_f10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
  if (!menu_key && !shift_f10) {
    QWidget::keyPressEvent(event);
    return;
  }
  // As the platform sends the menu key: to the focused control, at its caret or its middle;
  // a control without a menu of its own passes it on to the window.
  QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
  const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  // The event carries the point both in the target's coordinates and on the screen. When the
  // target leaves it to the window, contextMenuEvent() uses the screen point, which is right for
  // either receiver.
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at),
                         event->modifiers());
  QCoreApplication::sendEvent(target, &menu);
  event->accept();
}

// The title is UTF-8, but the start folder is a path in the file system's encoding, hence the two
// conversions. Cancelling gives an empty string, which callers must take as no choice.
std::string TForm1::ChooseFolder(const std::string& title, const std::string& start) {
  QFileDialog dialog(this, QString::fromStdString(title),
                     QFile::decodeName(QByteArray::fromStdString(start)));
  dialog.setObjectName(QStringLiteral("FolderDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);  // as the open dialog
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return FileName(dialog.selectedFiles().front());
}

bool TForm1::OpenOnDesktop(const QUrl& url) {
  const std::vector<std::string> command = DesktopOpenCommand();
  if (command.empty()) return QDesktopServices::openUrl(url);
  // The opener says only once it has looked for a program, which may take a while: its end
  // is heard from the event loop, and a failure then is said as one at once would be. It
  // has no parent, so that closing the window never ends what it started.
  auto* process = new QProcess();
  QStringList arguments;
  for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  arguments << url.toLocalFile();
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const std::string path = FileName(url.toLocalFile());
  QPointer<TForm1> window(this);
  const auto failed = [window, path] {
    if (window != nullptr) window->ShowError(window->Caption(), DesktopRefusal(path));
  };
  QObject::connect(process, &QProcess::finished, process,
                   [process, failed](int code, QProcess::ExitStatus status) {
                     if (status != QProcess::NormalExit || code != 0) failed();
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, failed](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     failed();
                     process->deleteLater();
                   });
  process->start(QString::fromStdString(command[0]), arguments);
  return true;
}

std::string TForm1::DesktopRefusal(const std::string& path) {
  return MessageText("El escritorio no puede abrir " + path);
}

const std::string& TForm1::Caption() const {
  static const std::string none;
  return form_ != nullptr ? form_->Caption() : none;
}

void TForm1::SetStatusTip(const std::string& tip) {
  static_cast<StatusLabel*>(Label1)->SetTip(QString::fromStdString(tip));
}

bool TForm1::event(QEvent* event) {
  // The background's tooltip: the menu that a right click there opens. The controls show
  // theirs, or none (a button passes the request on to the window: it is not background).
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (childAt(help->pos()) == nullptr) {
      QToolTip::showText(help->globalPos(), QString::fromUtf8(kMenuHintText), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

void TForm1::OpenInSystem(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
  // An unset opener counts as a failure, just as one that returns false. The caller has to catch
  // the exception, which names the path.
  if (!opener_ || !opener_(url)) throw Exception("El escritorio no puede abrir " + path);
}

// Gives true only when the quit button was clicked. Enter falls on the default button and Escape
// on the escape button, both "stay", so a hasty key press keeps the window open.
bool TForm1::AskQuitWithoutSettings(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::NoButton, this);
  // Plain text keeps characters such as "<" in the message from being read as markup.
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

// Works before the window is shown too: show() on a child lifts its own hiding, and it then
// appears with the window.
void TForm1::ShowExpertControls() {
  for (QWidget* expert : expert_) expert->show();
}

void TForm1::SetMemoText(const std::string& text) {
  Memo1->setPlainText(QString::fromStdString(text));
}

std::string TForm1::MemoText() const {
  // The raw text keeps every character as typed (toPlainText() would turn no-break spaces
  // into blanks); paragraph ends and the line separators of Shift+Enter are line breaks.
  QString text = Memo1->document()->toRawText();
  // Both replacements swap one character for one, so a text of two paragraphs, the first holding
  // one Shift+Enter, gives three lines.
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return text.toStdString();
}

// Every value other than kBias selects ListBox2.
QListWidget* TForm1::List(FormList list) const {
  return list == FormList::kBias ? ListBox1 : ListBox2;
}

// Returns the names in list order, duplicates included, encoded for opening the files.
std::vector<std::string> TForm1::ListItems(FormList list) const {
  const QListWidget* box = List(list);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(box->count()));
  for (int i = 0; i < box->count(); ++i) names.push_back(FileName(box->item(i)->text()));
  return names;
}

// Replaces the whole content; an empty vector leaves the list empty.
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

// Unlike SetStatusText(), this fits the label at once, so it does not depend on a later
// ProcessEvents().
void TForm1::SetStatus(const std::string& text) {
  Label1->setText(QString::fromStdString(text));
  FitToText(Label1);  // grows to the right; the window cuts what passes its edge
}

void TForm1::SetStatusText(const std::string& text) {
  // The label is sized to the text only before the window looks at it (ProcessEvents),
  // which saves measuring thousands of texts that are never drawn.
  Label1->setText(QString::fromStdString(text));
}

// The label must be fitted before the events run, because the repaint happens among them and would
// cut a longer text at the old width. Clicks and close requests are delivered here as well, so
// handlers can run in the middle of a command; LockInputs() keeps the locked controls out of that.
void TForm1::ProcessEvents() {
  FitToText(Label1);
  QCoreApplication::processEvents();
}

// Calls must alternate between true and false. A second lock in a row would overwrite the
// remembered focus with whatever holds it by then.
void TForm1::LockInputs(bool locked) {
  if (locked) {
    // Remembered before the loop, since Qt takes the focus away from a control when it is
    // disabled.
    focus_before_lock_ = focusWidget();
    for (QWidget* control : locked_) control->setEnabled(false);
    return;
  }
  // Enables every control of the group, whatever its state was before the lock.
  for (QWidget* control : locked_) control->setEnabled(true);
  QWidget* focus = focus_before_lock_;
  focus_before_lock_ = nullptr;
  // The focus returns only to a control that can take it. If none had it, or it has since been
  // hidden or disabled, the focus stays where it is now.
  if (focus != nullptr && focus->isVisible() && focus->isEnabled()) focus->setFocus();
}

// Keeps the dialog's order; a cancelled dialog gives an empty vector.
std::vector<std::string> TForm1::ChooseFiles() {
  std::vector<std::string> names;
  for (const QString& name : OpenDialog1->Choose()) names.push_back(FileName(name));
  return names;
}

// Without a report window the lines are dropped. With one, the call returns after the user has
// closed it.
void TForm1::ShowReport(const std::vector<std::string>& lines) {
  if (report_ != nullptr) report_->ShowReport(lines);
}

// Entry points for calling a command directly. The buttons' signals do not pass through these
// methods but call MainForm through the handlers connected in MakeControls(), so code added here
// would not run on a click.
void TForm1::Button1Click() { form_->Button1Click(); }
void TForm1::Button2Click() { form_->Button2Click(); }
void TForm1::Button3Click() { form_->Button3Click(); }
void TForm1::Button4Click() { form_->Button4Click(); }
void TForm1::Button5Click() { form_->Button5Click(); }
void TForm1::Button6Click() { form_->Button6Click(); }
void TForm1::Button7Click() { form_->Button7Click(); }
void TForm1::Button8Click() { form_->Button8Click(); }

// Each runs its stage without a button click and, like the methods above, needs an attached
// MainForm.
void TForm1::Verifica() { form_->Verifica(); }
void TForm1::MasterBias() { form_->MasterBias(); }
void TForm1::MasterTermico() { form_->MasterTermico(); }
void TForm1::HaceDarks() { form_->HaceDarks(); }

}  // namespace calibrella
