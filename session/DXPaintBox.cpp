#include "session/DXPaintBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace {

// The classic 16-colour palette, by the names the drawing uses.
const QColor Black(0, 0, 0), Maroon(128, 0, 0), Olive(128, 128, 0), Navy(0, 0, 128),
    Teal(0, 128, 128), Silver(192, 192, 192), Gray(128, 128, 128), Yellow(255, 255, 0),
    Green(0, 128, 0), Lime(0, 255, 0), Aqua(0, 255, 255), White(255, 255, 255);

void Bevelled(QPainter& p, const QRect& r, const QColor& face, bool raised = true) {
  p.fillRect(r, face);
  p.setPen(raised ? White : Gray);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(raised ? Gray : White);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void DrawComputer(QPainter& p) {
  // Monitor: case, screen with a few lines of text, stand.
  Bevelled(p, QRect(34, 10, 70, 54), Silver);
  p.fillRect(QRect(41, 16, 56, 40), Black);
  p.fillRect(QRect(43, 18, 52, 36), Navy);
  p.setPen(Aqua);
  for (int y = 22; y <= 42; y += 5) p.drawLine(46, y, 46 + (y * 7) % 37 + 8, y);
  p.setPen(Yellow);
  p.drawLine(46, 48, 52, 48);
  p.fillRect(QRect(58, 64, 22, 4), Gray);
  // System unit under the monitor: drive slot and a lamp.
  Bevelled(p, QRect(26, 68, 86, 18), Silver);
  p.fillRect(QRect(70, 74, 30, 3), Black);
  p.fillRect(QRect(34, 74, 4, 3), Lime);
  // Keyboard.
  Bevelled(p, QRect(30, 90, 78, 8), Silver);
  p.setPen(Gray);
  for (int x = 34; x < 106; x += 6) p.drawPoint(x, 94);
}

void DrawTelephone(QPainter& p) {
  // Cable from the system unit down to the telephone.
  p.setPen(QPen(Black, 2));
  p.drawPolyline(QPolygon({{104, 86}, {104, 104}, {86, 112}, {82, 120}}));
  // Body.
  const QPolygon body({{48, 140}, {54, 124}, {84, 124}, {90, 140}});
  p.setPen(Black);
  p.setBrush(Maroon);
  p.drawPolygon(body);
  // Dial.
  p.setBrush(Silver);
  p.drawEllipse(QPoint(69, 132), 6, 6);
  p.setBrush(Black);
  p.drawEllipse(QPoint(69, 132), 1, 1);
  // Handset resting on the cradle.
  p.setBrush(Maroon);
  p.drawRoundedRect(QRect(44, 116, 50, 8), 3, 3);
  p.fillRect(QRect(44, 114, 10, 5), Maroon);
  p.fillRect(QRect(84, 114, 10, 5), Maroon);
  p.setBrush(Qt::NoBrush);
}

void DrawPole(QPainter& p, int x, int top, int bottom) {
  p.fillRect(QRect(x - 2, top, 4, bottom - top), Olive);
  p.fillRect(QRect(x - 12, top + 4, 24, 3), Olive);
  p.setPen(White);  // insulators
  for (int dx : {-10, -4, 4, 10}) p.drawLine(x + dx, top + 2, x + dx, top + 3);
}

void DrawLine(QPainter& p) {
  // The telephone's line goes down and off to the first pole.
  p.setPen(Black);
  p.drawPolyline(QPolygon({{48, 138}, {38, 146}, {30, 160}, {34, 163}}));
  const int near_x = 34, far_x = 106, near_top = 160, far_top = 172;
  DrawPole(p, near_x, near_top, 206);
  DrawPole(p, far_x, far_top, 200);
  // Wires between the poles, sagging a little, and running off past the far one.
  p.setPen(Silver);
  for (int dx : {-10, -4, 4, 10}) {
    QPainterPath wire({double(near_x + dx), double(near_top + 2)});
    wire.quadTo((near_x + far_x) / 2.0 + dx, near_top + 18, far_x + dx, far_top + 2);
    p.drawPath(wire);
    p.drawLine(far_x + dx, far_top + 2, far_x + dx + 24, far_top + 8);
  }
}

}  // namespace

TDXPaintBox::TDXPaintBox(QWidget* parent) : QWidget(parent), picture_(Picture()) {
  setFixedSize(PictureWidth, PictureHeight);
  setAccessibleName(QStringLiteral("Рисунок: компьютер, телефон и линия связи"));
}

QImage TDXPaintBox::Picture() {
  QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
  image.fill(Teal);  // the palette's dark teal
  QPainter p(&image);
  // Hard edges, as a 16-colour bitmap has them.
  p.setRenderHint(QPainter::Antialiasing, false);
  // Ground at the bottom.
  p.fillRect(QRect(0, 196, PictureWidth, 12), Green);
  DrawComputer(p);
  DrawTelephone(p);
  DrawLine(p);
  p.end();
  return image;
}

void TDXPaintBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, picture_);
}
