#include "platform/qt/Forms.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace calibrella {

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

void CenterOnScreen(QWidget* form) {
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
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
  font.setFamilies({QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans MS")});
  font.setPixelSize(kFontPixels);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::Cursive);
  return font;
}

QIcon ApplicationIcon() {
  // A CCD chip on a night sky with one bright star: black, navy, greys, yellow and white
  // from the 16-colour palette, drawn without smoothing.
  const QColor kNavy(0x00, 0x00, 0x80), kSilver(0xC0, 0xC0, 0xC0), kGray(0x80, 0x80, 0x80),
      kTeal(0x00, 0x80, 0x80), kYellow(0xFF, 0xFF, 0x00), kWhite(0xFF, 0xFF, 0xFF);
  QPixmap picture(32, 32);
  picture.fill(kNavy);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(6, 8, 20, 20, kGray);   // the chip's package
  p.fillRect(8, 10, 16, 16, kTeal);  // its light-sensitive area
  p.setPen(kSilver);
  for (int i = 0; i < 4; ++i) {  // pins on both sides
    p.drawLine(4, 11 + 4 * i, 5, 11 + 4 * i);
    p.drawLine(26, 11 + 4 * i, 27, 11 + 4 * i);
  }
  p.setPen(kNavy);
  for (int k = 12; k < 24; k += 4) {  // the pixel grid
    p.drawLine(k, 10, k, 25);
    p.drawLine(8, k, 23, k);
  }
  p.setPen(kYellow);  // the star above the chip
  p.drawLine(24, 1, 24, 7);
  p.drawLine(21, 4, 27, 4);
  p.setPen(kWhite);
  p.drawPoint(24, 4);
  p.drawPoint(5, 3);
  p.drawPoint(13, 2);
  p.end();
  return QIcon(picture);
}

}  // namespace calibrella
