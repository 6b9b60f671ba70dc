#pragma once
// An image list: pictures of one size, drawn by index. As the windows expect of it: setting a
// width or height that differs from the current one empties the list; adding an image smaller
// than the list is refused; every pixel of exactly the mask colour becomes transparent.
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>

class TImageList {
 public:
  TImageList(int width = 16, int height = 16);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }

  void SetWidth(int width);    // a different width removes every image
  void SetHeight(int height);  // a different height removes every image
  void Clear() { images_.clear(); }

  // Appends the image (its top-left Width x Height part) and returns its index. Throws
  // Exception("Invalid image size") when the image is smaller than the list.
  int Add(const QImage& image, QColor mask);

  // Draws image `index` with its top-left corner at (x, y); an index the list lacks draws nothing.
  void Draw(QPainter& canvas, int x, int y, int index) const;

  // The stored image, transparent where the mask colour was; null for an index the list lacks.
  QImage Image(int index) const;

 private:
  int width_, height_;
  std::vector<QImage> images_;
};
