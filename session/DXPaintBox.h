#pragma once
// The connection wizard's picture: a fixed 138 x 208 drawing in the 16 colours of the classic
// palette (a computer, its cable to a telephone, the line running off over two poles). Drawn
// once by our own code and shown unscaled.
#include <QImage>
#include <QWidget>

class TDXPaintBox : public QWidget {
  Q_OBJECT
 public:
  explicit TDXPaintBox(QWidget* parent = nullptr);

  static constexpr int PictureWidth = 138;
  static constexpr int PictureHeight = 208;

  // The drawing itself, the same on every call.
  static QImage Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};
