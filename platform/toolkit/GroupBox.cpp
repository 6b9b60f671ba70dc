/*
 * Paints the frame first, then a patch of window colour over its top edge, then the caption on
 * that patch; another order would run the line through the text. Both rectangles follow the font's
 * height.
 */
#include "platform/toolkit/GroupBox.h"

#include <QPainter>
#include <qdrawutil.h>

namespace {
constexpr int kCaptionLeft = 8;  // where the caption starts, with a blank's room either side
constexpr int kCaptionPad = 2;
}  // namespace

QRect TGroupBox::FrameRect() const {
  // With a font 13 pixels high the frame starts at 6 and is 6 shorter than the box, so its bottom
  // edge stays on the box's.
  const int top = fontMetrics().height() / 2;
  return QRect(0, top, width(), height() - top);
}

QRect TGroupBox::CaptionRect() const {
  const QFontMetrics metrics = fontMetrics();
  const int width = metrics.horizontalAdvance(title()) + 2 * kCaptionPad;
  return QRect(kCaptionLeft, 0, width, metrics.height());
}

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  qDrawShadeRect(&painter, FrameRect(), palette(), true, 1);
  if (title().isEmpty()) return;
  const QRect caption = CaptionRect();
  painter.fillRect(caption, palette().window());
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
}
