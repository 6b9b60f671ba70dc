// Screenshots of the loader, the notice windows and the faces, for looking at by eye:
// pictures_shots OUTDIR (under Xvfb, so that the search window shows over a modal window).
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "pictures/About.h"
#include "pictures/Art.h"
#include "pictures/UFind.h"
#include "pictures/ULMes.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"

namespace {

void Settle(int ms = 150) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QImage FaceSheet() {
  const int cell = 68 * 2 + 12;
  QImage sheet(7 * cell + 12, 5 * cell + 12, QImage::Format_RGB32);
  sheet.fill(QColor(40, 60, 70));  // a dark ground shows any pale rim the mask leaves
  TImageList faces(68, 68);
  for (int n = 1; n <= zv::pictures::kFaceCount; ++n)
    faces.Add(zv::pictures::DrawFace(n), Qt::white);
  QPainter p(&sheet);
  p.setPen(Qt::white);
  for (int i = 0; i < faces.Count(); ++i) {
    const QPoint at(12 + (i % 7) * cell, 12 + (i / 7) * cell);
    p.save();
    p.translate(at);
    p.scale(2, 2);  // doubled, pixel for pixel, so that edges can be judged
    faces.Draw(p, 0, 0, i);
    p.restore();
    p.drawText(at + QPoint(0, 68 * 2 + 10), QString::number(i + 1));
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TApplication application;
  application.Title = QStringLiteral("Звенира");
  const QDir out(argc > 1 ? argv[1] : ".");

  QTemporaryDir folder;
  zv::pictures::WritePictures(folder.path(), false);
  QDir::setCurrent(folder.path());

  FaceSheet().save(out.filePath("faces-contact-sheet.png"));

  TImageList faces(68, 68);
  TImage background;
  FAbout = new TFAbout;
  Fload = new TFload;
  Fload->Faces = &faces;
  Fload->AboutPicture = FAbout->Image1;
  Fload->Background = &background;

  // Mid-run: with face 21 away the run stops there, the window as it stood at that step.
  QFile::rename("Pictures/Veruzir_bk21.bmp", "Pictures/away.bmp");
  Fload->Show();
  try {
    Fload->LoadPictures();
  } catch (const Exception&) {
  }
  Settle();
  Fload->grab().save(out.filePath("loader-in-progress.png"));
  QFile::rename("Pictures/away.bmp", "Pictures/Veruzir_bk21.bmp");
  Fload->LoadPictures();

  FAbout->Show();
  Settle();
  FAbout->grab().save(out.filePath("about.png"));
  FAbout->Close();

  FLMes = new TFLMes;
  FLMes->Show();
  Settle();
  FLMes->grab().save(out.filePath("long-message-notice.png"));
  FLMes->Close();

  // The search window over a modal window standing in for the connection wizard.
  FFind = new TFFind;
  TForm wizard;
  wizard.SetCaption(QStringLiteral("Соединение"));
  wizard.Left = 300;
  wizard.Top = 120;
  wizard.resize(420, 300);
  QPalette stand_in = wizard.palette();
  stand_in.setColor(QPalette::Window, QColor(180, 200, 220));
  wizard.setPalette(stand_in);
  wizard.setAutoFillBackground(true);
  QTimer::singleShot(0, &wizard, [&] {
    FFind->Show();
    FFind->Animate1->SetActive(true);
    Settle(450);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 280, 100, 480, 360)
        .save(out.filePath("search-over-wizard.png"));
    FFind->grab().save(out.filePath("search.png"));
    FFind->Animate1->SetActive(false);
    FFind->Close();
    wizard.Close();
  });
  wizard.ShowModal();

  // The eight frames of the search animation side by side.
  QImage strip(8 * (TAnimate::ClipWidth + 6), TAnimate::ClipHeight, QImage::Format_RGB32);
  strip.fill(QColor(212, 208, 200));
  QPainter p(&strip);
  for (int frame = 1; frame <= 8; ++frame) {
    p.save();
    p.translate((frame - 1) * (TAnimate::ClipWidth + 6), 0);
    TAnimate::DrawFrame(p, frame);
    p.restore();
  }
  p.end();
  strip.save(out.filePath("search-animation-frames.png"));
  return 0;
}
