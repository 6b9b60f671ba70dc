#pragma once
// A small looping animation: the platform's stock "computer search" clip, drawn by our own code
// (a magnifying glass sweeping over a computer), 8 frames stepped by a timer.
#include <QTimer>
#include <QWidget>

class TAnimate : public QWidget {
  Q_OBJECT
 public:
  explicit TAnimate(QWidget* parent = nullptr);

  static constexpr int FrameCount = 8;
  static constexpr int ClipWidth = 80;
  static constexpr int ClipHeight = 50;

  int StartFrame = 1;          // first frame of the loop, 1-based
  int StopFrame = FrameCount;  // last frame of the loop, 1-based
  bool Center = true;          // the clip centred in the control
  bool Transparent = true;     // the clip's background shows the parent's colour

  bool Active() const { return timer_.isActive(); }
  // Starting plays from StartFrame; stopping keeps the frame on show.
  void SetActive(bool active);
  int Frame() const { return frame_; }  // the frame on show, 1-based
  int Interval() const { return timer_.interval(); }

  // Draws frame `frame` (1-based) of the clip into a ClipWidth x ClipHeight area at the origin.
  static void DrawFrame(class QPainter& painter, int frame);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Step();
  QTimer timer_;
  int frame_ = 1;
};
