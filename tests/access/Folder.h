#pragma once
// A working folder for the windows' tests: the password files written byte for byte, faces in
// Pictures/, and the process moved into it (the program reads everything relative to it).
#include <filesystem>
#include <fstream>
#include <string>

#include <QImage>
#include <unistd.h>

class TTestFolder {
 public:
  TTestFolder() {
    dir_ = std::filesystem::temp_directory_path() / ("zv-access-ui-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "Pictures");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~TTestFolder() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void Remove(const std::string& name) { std::filesystem::remove(dir_ / name); }
  // Faces 1..count, each a plain colour so a picture can be told by its pixel, and the about
  // and background pictures the loader reads after them.
  void WriteFaces(int count, int size = 32) {
    const QString pictures = QString::fromStdString((dir_ / "Pictures").string());
    QImage other(8, 8, QImage::Format_RGB32);
    other.fill(Qt::gray);
    other.save(pictures + "/logos.bmp", "BMP");
    other.save(pictures + "/BackGround01.bmp", "BMP");
    for (int i = 1; i <= count; ++i) {
      QImage face(size, size, QImage::Format_RGB32);
      face.fill(FaceColour(i));
      face.save(QString::fromStdString((dir_ / "Pictures").string()) +
                    QString("/Veruzir_bk%1.bmp").arg(i),
                "BMP");
    }
  }
  static QRgb FaceColour(int n) { return qRgb(n * 7 % 256, 255 - n * 5 % 256, 40); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_, old_;
};
