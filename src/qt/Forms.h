// What every window of the program shares: a fixed-size form with a title bar, system menu
// and minimize box (no maximize box), the program's fonts, placement and icon.
#pragma once

#include <QFocusEvent>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QResizeEvent>
#include <QSize>
#include <QWidget>
#include <string_view>

#include "ui/FormLayout.h"

class QPlainTextEdit;

namespace calibrella {

// A text of the form's description (UTF-8), and a place of it, for Qt.
QString FormText(std::string_view utf8);
QRect FormPlace(const layout::Rect& place);

// The window's client area becomes exactly `client` and cannot be resized; the title bar
// offers the system menu, minimize and close, but no maximize.
void MakeFixedForm(QWidget* form, QSize client);

// Places a window that has not been shown yet in the middle of its screen; when it is first
// shown and the window manager has framed it, the frame is centred.
void CenterOnScreen(QWidget* form);

// The font of every control: the Windows dialog font of 8 points (11 pixels at 96 dpi)
// stands in as the closest Debian sans at the same pixel height.
QFont FormFont();

// The font of the credit line: Comic Sans MS where it is installed, else Comic Neue, its
// free cousin; 8 points (11 pixels at 96 dpi), regular.
QFont CreditFont();

// The inset, in logical pixels, that keeps a scroll area's one-pixel frame clear of its
// contents: 1 at a fractional scale (125 %, 150 %), where the contents, rounded to whole
// device pixels, would otherwise paint over the frame's lines; 0 at whole scales.
int FrameInset(const QWidget* widget);

// A clear child of `box`, above its other children and blind to the mouse, that draws a
// one-device-pixel frame on the outermost whole device pixels of `box`: in the colour of
// the style's frames when `redraw_frame`, and in the highlight colour while `box` has the
// keyboard focus when `show_focus`.
QWidget* MakeFrameLayer(QWidget* box, bool redraw_frame, bool show_focus);

// A scroll area (list box, text box) whose frame keeps all four sides at any scale. At a
// fractional scale the style's frame lines, drawn at fractional device positions, fall
// outside the widget or under its contents and scroll bars on some sides; there a clear
// layer above them draws the frame again on whole device pixels. With `show_focus` the
// frame is drawn in the highlight colour while the box has the keyboard focus, so the
// focus can be seen even where the caret is hard to see.
template <class ScrollArea>
class WholeFrame : public ScrollArea {
 public:
  explicit WholeFrame(QWidget* parent, bool show_focus = false) : ScrollArea(parent) {
    const bool redraw = FrameInset(parent) > 0;
    if (redraw || show_focus) frame_ = MakeFrameLayer(this, redraw, show_focus);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ScrollArea::resizeEvent(event);
    if (frame_ != nullptr) frame_->setGeometry(this->rect());
  }
  void focusInEvent(QFocusEvent* event) override {
    ScrollArea::focusInEvent(event);
    if (frame_ != nullptr) frame_->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    ScrollArea::focusOutEvent(event);
    if (frame_ != nullptr) frame_->update();
  }

 private:
  QWidget* frame_ = nullptr;
};

// Gives a plain text box line steps of whole device pixels at a fractional scale (125 %),
// so its lines stand evenly spaced instead of alternating one pixel closer and further.
// Nothing changes at whole scales.
void EvenLineSteps(QPlainTextEdit* box);

// The program's icon in the 16 colours of the classic palette, drawn for each size of
// kIconSizes (16 to 256 pixels) so that none is a blurred copy of another (ui/IconArt.h).
QImage IconImage(int size);
extern const int kIconSizes[7];
QIcon ApplicationIcon();

}  // namespace calibrella
