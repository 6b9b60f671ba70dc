#pragma once
// A group box drawn as the design's platform draws one: an etched frame whose top edge runs
// through the middle of the caption, with the caption over it. The design places the controls
// inside from the box's top edge, so a frame that starts below a full caption line (Qt's own
// styles) would cut through them.
#include <QGroupBox>
#include <QRect>

class TGroupBox : public QGroupBox {
 public:
  TGroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}
  // Where the frame runs: the controls of the design lie inside it.
  QRect FrameRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRect CaptionRect() const;
};
