// What every window of the program shares: a fixed-size form with a title bar, system menu
// and minimize box (no maximize box), the program's fonts, placement and icon.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QSize>

class QWidget;

namespace calibrella {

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

// The program's icon in the 16 colours of the classic palette, drawn for each size of
// kIconSizes (16 to 256 pixels) so that none is a blurred copy of another.
QImage IconImage(int size);
extern const int kIconSizes[7];
QIcon ApplicationIcon();

}  // namespace calibrella
