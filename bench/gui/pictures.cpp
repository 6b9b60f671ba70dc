// zvenira-bench pictures [RUNS]: how long the loader window takes to load the 37 demo pictures
// (35 faces, the about picture, the background) drawn by zvenira-setup's code, against the
// bare decoding of the same files as the baseline.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "pictures/Art.h"
#include "pictures/ULoad.h"

namespace zv::bench {
namespace {

int run_pictures(const std::vector<std::string>& args) {
  const int runs = args.empty() ? 15 : std::stoi(args[0]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zvenira-bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  QTemporaryDir folder;
  zv::pictures::WritePictures(folder.path(), false);
  const QString previous = QDir::currentPath();
  QDir::setCurrent(folder.path());

  volatile qsizetype sink = 0;
  const double decode = median_ms(runs, [&] {
    for (const QString& file : zv::pictures::PictureFileNames())
      sink = sink + QImage("Pictures/" + file).width();
  });

  TImageList faces(68, 68);
  TImage about, background;
  TFload window;
  window.Faces = &faces;
  window.AboutPicture = &about;
  window.Background = &background;
  const double load = median_ms(runs, [&] {
    window.ProgressBar1->setValue(0);
    window.Show();
    window.LoadPictures();
  });
  report({"pictures_load", {{"files", 37}}, load, decode, "ms"});
  report({"resident", {}, static_cast<double>(resident_bytes()) / (1 << 20), std::nullopt, "MiB"});
  QDir::setCurrent(previous);
  (void)sink;
  return faces.Count() == 35 ? 0 : 1;
}

ZV_BENCH_MODE("pictures", run_pictures);

}  // namespace
}  // namespace zv::bench
