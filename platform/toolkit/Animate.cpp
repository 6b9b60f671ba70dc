/*
 * Draws a looping picture of a magnifying glass circling over a computer. SetActive() starts or
 * stops the timer, whose ticks run Step(); that moves frame_ on and asks for a repaint, and
 * paintEvent() draws whatever frame_ holds, running or not.
 */
#include "platform/toolkit/Animate.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kFrameInterval = 110;  // milliseconds a frame stays on show

void DrawComputer(QPainter& p) {
  // Monitor with a blue screen, its stand, and a keyboard in front.
  p.setPen(QPen(QColor(64, 64, 64), 1));
  p.setBrush(QColor(200, 200, 196));
  p.drawRect(18, 4, 40, 30);
  p.setBrush(QColor(0, 0, 128));
  p.drawRect(22, 8, 32, 21);
  p.setPen(QColor(0, 200, 255));
  // The products modulo 22 give uneven lengths, 11, 17, 1, 7 and 13, which look like lines of text
  // and stay within the screen.
  for (int y = 11; y < 28; y += 4) p.drawLine(25, y, 25 + (y * 7) % 22, y);
  p.setPen(QPen(QColor(64, 64, 64), 1));
  p.setBrush(QColor(170, 170, 166));
  p.drawRect(33, 34, 10, 4);
  p.drawRect(26, 38, 24, 3);
  p.setBrush(QColor(215, 215, 210));
  p.drawRect(14, 42, 48, 6);
  p.setPen(QColor(120, 120, 120));
  for (int x = 17; x < 60; x += 4) p.drawPoint(x, 45);
}

void DrawGlass(QPainter& p, QPointF centre) {
  const double radius = 8;
  // 0.7 is close to the cosine of 45 degrees, so the handle starts at the rim. It is drawn first,
  // and the lens then covers its end.
  const QPointF handle_start = centre + QPointF(radius * 0.7, radius * 0.7);
  p.setPen(QPen(QColor(110, 60, 20), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(handle_start, handle_start + QPointF(8, 8));
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.setBrush(QColor(190, 230, 255, 150));
  p.drawEllipse(centre, radius, radius);
  p.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
  p.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree: this one starts at 100 degrees and spans 60, a glint
  // at the upper left.
  p.drawArc(QRectF(centre.x() - 5, centre.y() - 5, 10, 10), 100 * 16, 60 * 16);
}

}  // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent) {
  resize(ClipWidth, ClipHeight);  // the control takes its clip's size
  timer_.setInterval(kFrameInterval);
  connect(&timer_, &QTimer::timeout, this, &TAnimate::Step);
}

void TAnimate::SetActive(bool active) {
  // A repeated request changes nothing, so a running animation is not thrown back to StartFrame.
  if (active == Active()) return;
  if (active) {
    frame_ = StartFrame;
    timer_.start();
  } else {
    timer_.stop();
  }
  update();
}

void TAnimate::Step() {
  // A frame outside the range, as when the limits change while it runs, also goes back to
  // StartFrame.
  frame_ = frame_ >= StopFrame || frame_ < StartFrame ? StartFrame : frame_ + 1;
  update();
}

void TAnimate::DrawFrame(QPainter& painter, int frame) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  DrawComputer(painter);
  // The glass circles over the screen, one eighth of a turn a frame, so the loop has no seam.
  const double angle = 2 * std::numbers::pi * (frame - 1) / FrameCount;
  // Frame 1 has angle 0 and puts the glass at (52, 19), right of the screen's middle.
  DrawGlass(painter, QPointF(38 + 14 * std::cos(angle), 19 + 9 * std::sin(angle)));
  painter.restore();
}

void TAnimate::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The fill comes before the shift, so that it covers the whole widget.
  if (!Transparent) painter.fillRect(rect(), Qt::white);
  if (Center) painter.translate((width() - ClipWidth) / 2, (height() - ClipHeight) / 2);
  DrawFrame(painter, frame_);
}
