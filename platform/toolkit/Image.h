#pragma once
// A picture control: shows a bitmap, optionally sizing itself to it (AutoSize) or centring it.
// The picture is also a canvas: draw into Picture() and Repaint().
#include <QImage>
#include <QString>
#include <QWidget>

class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);

  bool AutoSize = false;
  bool Center = false;
  // A picture larger than the control is shrunk to fit it, keeping its proportions.
  bool Proportional = false;

  QImage& Picture() { return picture_; }
  const QImage& Picture() const { return picture_; }
  bool Empty() const { return picture_.isNull(); }

  // Replaces the picture; with AutoSize the control takes the picture's size.
  void SetPicture(const QImage& picture);

  // Loads a Windows bitmap (chosen by the ".bmp" extension). On failure the picture stays as it
  // was and EInOutError is thrown: "Cannot open file <path>" when the file cannot be read, and
  // "Bitmap image is not valid" when its contents are not a bitmap.
  void LoadFromFile(const QString& path);

  void Repaint() { repaint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};
