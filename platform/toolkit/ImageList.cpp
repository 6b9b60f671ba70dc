/*
 * Stores a masked copy of each added picture, cut to the list's size at that moment; a size change
 * therefore empties the list, and indexes handed out earlier no longer hold.
 */
#include "platform/toolkit/ImageList.h"

#include "platform/toolkit/Errors.h"

TImageList::TImageList(int width, int height) : width_(width), height_(height) {}

void TImageList::SetWidth(int width) {
  if (width == width_) return;
  width_ = width;
  images_.clear();
}

void TImageList::SetHeight(int height) {
  if (height == height_) return;
  height_ = height;
  images_.clear();
}

int TImageList::Add(const QImage& image, QColor mask) {
  if (image.isNull() || image.width() < width_ || image.height() < height_)
    throw Exception(QStringLiteral("Invalid image size"));
  // The copy leaves the caller's image untouched, and the 32-bit format is what lets the loop
  // below treat each pixel as one QRgb.
  QImage stored = image.copy(0, 0, width_, height_).convertToFormat(QImage::Format_ARGB32);
  // Only pixels of exactly the mask colour turn transparent: a near-white pixel stays opaque.
  const QRgb key = mask.rgb() & RGB_MASK;
  // Alpha is left out of the comparison: with a white mask, 0xFFFFFFFF is cleared to 0 and
  // 0xFFFFFFFE stays.
  for (int y = 0; y < stored.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(stored.scanLine(y));
    for (int x = 0; x < stored.width(); ++x)
      if ((line[x] & RGB_MASK) == key) line[x] = 0;
  }
  images_.push_back(std::move(stored));
  return Count() - 1;
}

void TImageList::Draw(QPainter& canvas, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return;
  canvas.drawImage(x, y, images_[static_cast<size_t>(index)]);
}

QImage TImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return {};
  return images_[static_cast<size_t>(index)];
}
