#pragma once
// The program's own pictures, drawn by code: the 35 faces, the about picture and the history
// background, and the writer that puts them into a working folder's Pictures folder.
// Drawing text needs a QGuiApplication (offscreen serves).
#include <QImage>
#include <QString>
#include <QStringList>

namespace zv::pictures {

constexpr int kFaceCount = 35;
constexpr int kFaceSize = 68;

// Face `number` (1 to 35): 68 x 68 on pure white. Only the white around the face is pure white,
// and its outline is not blended into the white, so that the white mask leaves no halo.
QImage DrawFace(int number);
// The about picture: the program's name over a picture, 617 x 337.
QImage DrawLogo();
// A calm dark background for the history, 747 x 415, under white text.
QImage DrawBackground();

// The file names in the order the loader reads them: Veruzir_bk1.bmp ... Veruzir_bk35.bmp,
// logos.bmp, BackGround01.bmp.
QStringList PictureFileNames();
// The picture of one of those names (a null image for another name).
QImage DrawPicture(const QString& file_name);

struct WriteResult {
  QStringList written, skipped;
};
// Writes every picture as a 24-bit Windows bitmap into folder/Pictures, creating it. An existing
// file is kept unless `overwrite`. Throws std::runtime_error when a file cannot be written.
WriteResult WritePictures(const QString& folder, bool overwrite);

}  // namespace zv::pictures
