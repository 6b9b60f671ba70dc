// zvenira-bare-window: the least a Qt Widgets program does to put a window on the screen. The
// start-up benchmark times it as the baseline for the program's own start-up to its first window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.resize(569, 349);
  window.show();
  return app.exec();
}
