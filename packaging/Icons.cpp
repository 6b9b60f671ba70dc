// zvenira-icons DIR: draws the program's icon into DIR/<N>x<N>/apps/zvenira.png for every size
// of the hicolor theme the package installs. Run at build time; not installed.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// A speech bubble on a teal tile with a small bell ringing inside: a room where people talk.
QImage DrawIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 110, 120));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(9, 10, 46, 34), 10, 10);
  QPainterPath tail;
  tail.moveTo(18, 40);
  tail.lineTo(14, 54);
  tail.lineTo(30, 42);
  tail.closeSubpath();
  p.setBrush(QColor(250, 247, 235));
  p.drawPath(bubble.united(tail));

  // The bell: dome, rim and clapper, in a warm gold.
  const QColor gold(214, 150, 30);
  QPainterPath bell;
  bell.moveTo(24, 36);
  bell.cubicTo(25, 30, 25, 18, 32, 17);
  bell.cubicTo(39, 18, 39, 30, 40, 36);
  bell.closeSubpath();
  p.setBrush(gold);
  p.drawPath(bell);
  p.drawRoundedRect(QRectF(22, 35, 20, 3), 1.5, 1.5);
  p.drawEllipse(QPointF(32, 40), 2.5, 2.5);
  p.drawEllipse(QPointF(32, 16), 2, 2);
  // Two arcs on each side: the ringing.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(gold, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(14, 19, 10, 14), 120 * 16, 120 * 16);
  p.drawArc(QRectF(40, 19, 10, 14), -60 * 16, 120 * 16);
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zvenira-icons DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir root(QString::fromLocal8Bit(argv[1]));
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    if (!root.mkpath(folder) || !DrawIcon(size).save(root.filePath(folder + "/zvenira.png"))) {
      std::fprintf(stderr, "zvenira-icons: cannot write %s\n", qPrintable(root.filePath(folder)));
      return 1;
    }
  }
  return 0;
}
