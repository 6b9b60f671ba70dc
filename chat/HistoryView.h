#pragma once
// The drawn history: a picture control whose bitmap is redrawn whole from a chosen first row:
// the background copied from the hidden background picture, then for each row the face, the
// sender's name followed by " > ", and the text, in white with a clear brush.
// Screen readers see it as a list whose items are the history's lines.
#include <cstdint>

#include <QFont>
#include <QImage>

#include "chat/History.h"
#include "platform/toolkit/Image.h"

class TImageList;

class THistoryView : public TImage {
  Q_OBJECT
 public:
  THistoryView(const zv::chat::TMessageHistory& history, const TImage& background,
               const TImageList& faces, QWidget* parent = nullptr);

  // Redraws the whole view with row `first` at the top. A first row past the last entry
  // shows the background alone.
  void DrawFrom(std::size_t first);

  zv::chat::THistoryGeometry Geometry() const;
  std::size_t FirstDrawn() const { return first_drawn_; }
  const zv::chat::TMessageHistory& History() const { return history_; }
  // The label and text of entry i as the screen shows them.
  QString RowText(std::size_t i) const;
  QString RowLabel(std::size_t i) const;

  // The drawing font: a sans face at 8 points (at the design's 120 pixels an inch).
  static QFont DrawingFont();

 protected:
  // A tooltip over a row holds its whole line: text that passes the right edge is cut off there.
  bool event(QEvent* event) override;

 private:
  void PaintBackground(QPainter& canvas);

  const zv::chat::TMessageHistory& history_;
  const TImage& background_;
  const TImageList& faces_;
  QFont font_;
  std::size_t first_drawn_ = 0;
  // The stretched copy of the background, remade only when the picture or a size changes.
  QImage stretched_;
  qint64 stretched_key_ = -1;
  QSize stretched_for_;
};
