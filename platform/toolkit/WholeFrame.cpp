#include "platform/toolkit/WholeFrame.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionFrame>

namespace {

// Paints the area's frame as the area does, on top; it takes no input and no focus.
class FrameOnTop : public QWidget {
 public:
  explicit FrameOnTop(QAbstractScrollArea* area) : QWidget(area), area_(area) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    area->installEventFilter(this);
    Follow();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Scroll bars and a viewport made later come above it: it goes on top again.
    if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) Follow();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Drawn in whole device pixels, on the outermost ones that are surely the area's own: a
    // line at a fractional position may fall on a pixel of the neighbour.
    const QRectF device = painter.deviceTransform().mapRect(QRectF(rect()));
    const QRect inner(
        QPoint(int(std::ceil(device.left())), int(std::ceil(device.top()))),
        QPoint(int(std::floor(device.right())) - 1, int(std::floor(device.bottom())) - 1));
    painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());

    QStyleOptionFrame option;
    option.initFrom(area_);
    option.rect = inner;
    option.frameShape = area_->frameShape();
    const bool lined = option.frameShape == QFrame::Box || option.frameShape == QFrame::Panel ||
                       option.frameShape == QFrame::StyledPanel ||
                       option.frameShape == QFrame::HLine || option.frameShape == QFrame::VLine;
    option.lineWidth = lined ? area_->lineWidth() : area_->frameWidth();
    option.midLineWidth = lined ? area_->midLineWidth() : 0;
    if (area_->frameShadow() == QFrame::Sunken) option.state |= QStyle::State_Sunken;
    if (area_->frameShadow() == QFrame::Raised) option.state |= QStyle::State_Raised;
    area_->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, area_);
  }

 private:
  void Follow() {
    setGeometry(area_->rect());
    raise();
  }
  QAbstractScrollArea* area_;
};

}  // namespace

void KeepFrameWhole(QAbstractScrollArea* area) { new FrameOnTop(area); }
