// zvenira-setup pictures DIR [--force]: the program's own pictures, drawn by code, into
// DIR/Pictures: 35 faces, the about picture and the history background. Existing files are
// kept unless --force.
#include <cstdio>
#include <exception>

#include <QGuiApplication>

#include "pictures/Art.h"
#include "tools/setup/Command.h"

namespace {

int RunPictures(const std::vector<std::string>& args) {
  std::string folder;
  bool force = false;
  for (const std::string& arg : args) {
    if (arg == "--force") {
      force = true;
    } else if (folder.empty() && !arg.starts_with("--")) {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: zvenira-setup pictures DIR [--force]\n");
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: zvenira-setup pictures DIR [--force]\n");
    return 2;
  }
  // Text is drawn with the font database, which needs a GUI application; no screen is needed.
  if (!QGuiApplication::instance() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zvenira-setup";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  try {
    const auto result = zv::pictures::WritePictures(QString::fromStdString(folder), force);
    for (const QString& path : result.skipped)
      std::printf("skipped %s: it exists (--force overwrites it)\n", qPrintable(path));
    std::printf("wrote %lld pictures, skipped %lld\n",
                static_cast<long long>(result.written.size()),
                static_cast<long long>(result.skipped.size()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zvenira-setup: %s\n", e.what());
    return 1;
  }
}

ZV_SETUP_COMMAND("pictures", "pictures DIR [--force]", RunPictures);

}  // namespace
