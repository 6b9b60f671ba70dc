#pragma once
// A temporary working folder with a Pictures folder of plain bitmaps, made current for the test.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

class TPictureFolder {
 public:
  TPictureFolder() : previous_(QDir::currentPath()) {
    QDir(dir_.path()).mkpath("Pictures");
    QDir::setCurrent(dir_.path());
  }
  ~TPictureFolder() { QDir::setCurrent(previous_); }

  // Face file n: a flat colour whose red channel is n, so a list image tells which file it was.
  static QColor FaceColour(int n) { return QColor(n, 100, 200); }

  void WriteFace(int n, int width = 68, int height = 68) {
    QImage face(width, height, QImage::Format_RGB888);
    face.fill(FaceColour(n));
    Write(QString("Veruzir_bk%1.bmp").arg(n), face);
  }
  void WriteFaces(int width = 68, int height = 68) {
    for (int n = 1; n <= 35; ++n) WriteFace(n, width, height);
  }
  void WriteLogoAndBackground() {
    Write("logos.bmp", Flat(120, 80, Qt::darkBlue));
    Write("BackGround01.bmp", Flat(150, 90, Qt::darkGreen));
  }
  void Write(const QString& name, const QImage& image) { image.save("Pictures/" + name, "BMP"); }
  void WriteBytes(const QString& name, const QByteArray& bytes) {
    QFile file("Pictures/" + name);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
  void Remove(const QString& name) { QFile::remove("Pictures/" + name); }

  static QImage Flat(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
  }

 private:
  QTemporaryDir dir_;
  QString previous_;
};
