/*
 * Holds one picture and works out its size and place afresh at each paint from the flags and the
 * control's size. LoadFromFile decodes into a local image and hands it to SetPicture last, so a
 * throw on the way leaves the old picture alone.
 */
#include "platform/toolkit/Image.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include "platform/toolkit/Errors.h"

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  if (AutoSize && !picture_.isNull()) resize(picture_.size());
  update();
}

void TImage::LoadFromFile(const QString& path) {
  // The kind of picture follows the file's extension; this program uses Windows bitmaps only.
  const QString extension = QFileInfo(path).suffix().toLower();
  if (extension != QLatin1String("bmp"))
    throw EInOutError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("Cannot open file ") + path);
  const QByteArray bytes = file.readAll();
  QImage loaded;
  if (!loaded.loadFromData(bytes, "BMP") || loaded.isNull())
    throw EInOutError(QStringLiteral("Bitmap image is not valid"));
  SetPicture(loaded);
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  QSize size = picture_.size();
  // Shrinks only: a 200x100 picture in a 100x100 control becomes 100x50, and centred it lands at
  // (0, 25).
  if (Proportional && (size.width() > width() || size.height() > height()))
    size.scale(this->size(), Qt::KeepAspectRatio);
  // An unshrunk picture larger than the control gets a negative offset here, which cuts both sides
  // evenly.
  const QPoint at =
      Center ? QPoint((width() - size.width()) / 2, (height() - size.height()) / 2) : QPoint(0, 0);
  if (size == picture_.size()) {
    painter.drawImage(at, picture_);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(at, size), picture_);
  }
}
