#include "qt/Forms.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <vector>

#include "ui/IconArt.h"

namespace calibrella {

QString FormText(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QRect FormPlace(const layout::Rect& place) {
  return QRect(place.left, place.top, place.width, place.height);
}

namespace {
constexpr int kFontPixels = 11;  // 8 points at 96 dpi
}

void MakeFixedForm(QWidget* form, QSize client) {
  Qt::WindowFlags type = form->windowFlags() & Qt::WindowType_Mask;
  if (type == Qt::Widget) type = Qt::Window;
  form->setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
  form->setFixedSize(client);
}

namespace {

QPoint FramePlaceFor(const QWidget* form, QSize frame) {
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return form->pos();
  const QRect area = screen->availableGeometry();
  return area.topLeft() +
         QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
}

// Centres a window again once the window manager has put its frame around it: before the
// first showing the frame's size is not known, and a window centred by its client area
// alone stands half a title bar too low. Acts once, on the first showing only, so a window
// shown again stays where the user left it.
//
// The frame's extents reach the window with no event of their own, and on a slow machine
// (or in a sanitizer build) seconds after the showing; so besides each move and resize the
// window is looked at every kLookEvery until the frame is there, for kLookFor at the most
// (a window with no window manager has none).
class FrameCentring : public QObject {
 public:
  static constexpr int kLookEveryMs = 50;
  static constexpr int kLookForMs = 5000;

  explicit FrameCentring(QWidget* form) : QObject(form), form_(form) {
    form->installEventFilter(this);
    look_.setInterval(kLookEveryMs);
    connect(&look_, &QTimer::timeout, this, [this] {
      looks_left_ -= 1;
      Centre(looks_left_ <= 0);
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_ && !done_) {
      switch (event->type()) {
        case QEvent::Show:
          looks_left_ = kLookForMs / kLookEveryMs;
          look_.start();
          Centre(false);
          break;
        case QEvent::Move:
        case QEvent::Resize:
          if (form_->isVisible()) Centre(false);
          break;
        default:
          break;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Centre(bool last_chance) {
    if (done_ || form_ == nullptr) return;
    const QRect frame = form_->frameGeometry();
    if (frame.size() == form_->size()) {  // no frame yet (or none at all)
      if (last_chance) Done();
      return;
    }
    Done();
    const QPoint place = FramePlaceFor(form_, frame.size());
    if (place != frame.topLeft()) form_->move(place);
  }

  void Done() {
    done_ = true;
    look_.stop();
  }

  QPointer<QWidget> form_;
  QTimer look_;
  int looks_left_ = 0;
  bool done_ = false;
};

}  // namespace

void CenterOnScreen(QWidget* form) {
  form->move(FramePlaceFor(form, form->size()));
  new FrameCentring(form);
}

int FrameInset(const QWidget* widget) {
  const qreal ratio = widget != nullptr ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
  return std::abs(ratio - std::round(ratio)) > 0.01 ? 1 : 0;
}

namespace {

class FrameLayer : public QWidget {
 public:
  FrameLayer(QWidget* box, bool redraw_frame, bool show_focus)
      : QWidget(box), box_(box), redraw_frame_(redraw_frame), show_focus_(show_focus) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(box->rect());
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const bool focus = show_focus_ && box_->hasFocus();
    if (!redraw_frame_ && !focus) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Where the edges fall in device pixels, and the logical size of one device pixel.
    const QTransform to_device = painter.deviceTransform();
    const QRectF outer = to_device.mapRect(QRectF(rect()));
    const qreal px = 1.0 / std::max<qreal>(to_device.m11(), 1e-6);
    const QTransform to_logical = to_device.inverted();
    const QPointF top_left =
        to_logical.map(QPointF(std::ceil(outer.left()), std::ceil(outer.top())));
    const QPointF bottom_right =
        to_logical.map(QPointF(std::floor(outer.right()), std::floor(outer.bottom())));
    const QRectF box(top_left, bottom_right);
    const QColor line = focus ? palette().color(QPalette::Highlight)
                              : palette().color(QPalette::Window).darker(140);
    painter.fillRect(QRectF(box.left(), box.top(), box.width(), px), line);
    painter.fillRect(QRectF(box.left(), box.bottom() - px, box.width(), px), line);
    painter.fillRect(QRectF(box.left(), box.top(), px, box.height()), line);
    painter.fillRect(QRectF(box.right() - px, box.top(), px, box.height()), line);
  }

 private:
  QWidget* box_;
  bool redraw_frame_;
  bool show_focus_;
};

}  // namespace

QWidget* MakeFrameLayer(QWidget* box, bool redraw_frame, bool show_focus) {
  return new FrameLayer(box, redraw_frame, show_focus);
}

namespace {

// A plain text layout whose blocks are whole device pixels high: a text box places each
// block just below the one before, so rounded heights give evenly spaced lines.
class EvenStepLayout : public QPlainTextDocumentLayout {
 public:
  EvenStepLayout(QTextDocument* document, qreal ratio)
      : QPlainTextDocumentLayout(document), ratio_(ratio) {}
  QRectF blockBoundingRect(const QTextBlock& block) const override {
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (rect.height() > 0) rect.setHeight(std::round(rect.height() * ratio_) / ratio_);
    return rect;
  }

 private:
  qreal ratio_;
};

}  // namespace

void EvenLineSteps(QPlainTextEdit* box) {
  const qreal ratio = box->devicePixelRatioF();
  if (std::abs(ratio - std::round(ratio)) <= 0.01) return;
  auto* document = new QTextDocument(box);
  document->setDocumentLayout(new EvenStepLayout(document, ratio));
  document->setDefaultFont(box->font());
  box->setDocument(document);
}

QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(kFontPixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont CreditFont() {
  QFont font;
  // Comic Sans MS where it is installed; Comic Neue, drawn after it, stands in for it.
  font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")});
  font.setPixelSize(kFontPixels);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::Cursive);
  return font;
}

QImage IconImage(int size) {
  const std::vector<icon::Rgb> pixels = icon::Draw(size);
  QImage image(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size; ++x) row[x] = 0xFF000000u | pixels[size_t(y) * size_t(size) + x];
  }
  return image;
}

const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(IconImage(size)));
  return icon;
}

}  // namespace calibrella
