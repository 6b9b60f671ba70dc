// A panel's two bevels as drawn: for each pair, the shade of the outermost and the next line of
// its top edge and of its right edge, lighter or darker than the surface.
#include <QApplication>
#include <QImage>
#include <QtTest>

#include "platform/toolkit/Panel.h"

namespace {

// 'L' lighter than the surface, 'D' darker, '=' the surface itself.
char Shade(const QImage& image, int x, int y, QRgb surface) {
  const int here = qGray(image.pixel(x, y)), there = qGray(surface);
  return here > there ? 'L' : here < there ? 'D' : '=';
}

}  // namespace

Q_DECLARE_METATYPE(TBevel)

class PanelTest : public QObject {
  Q_OBJECT
 private slots:
  void BevelsAsDrawn_data() {
    QTest::addColumn<TBevel>("outer");
    QTest::addColumn<TBevel>("inner");
    // top edge from outside in, then right edge from outside in
    QTest::addColumn<QString>("shades");
    QTest::newRow("none") << TBevel::None << TBevel::None << "====";
    QTest::newRow("outer raised") << TBevel::Raised << TBevel::None << "L=D=";
    QTest::newRow("inner lowered") << TBevel::None << TBevel::Lowered << "D=L=";
    QTest::newRow("both lowered") << TBevel::Lowered << TBevel::Lowered << "DDLL";
    QTest::newRow("raised around lowered") << TBevel::Raised << TBevel::Lowered << "LDDL";
    QTest::newRow("lowered around raised") << TBevel::Lowered << TBevel::Raised << "DLLD";
  }
  void BevelsAsDrawn() {
    QFETCH(TBevel, outer);
    QFETCH(TBevel, inner);
    QFETCH(QString, shades);
    QWidget window;
    window.resize(60, 40);
    QFrame* panel = MakePanel(&window, outer, inner);
    panel->setGeometry(10, 10, 40, 20);
    const QImage image = window.grab().toImage();
    const QRgb surface = image.pixel(2, 2);
    const int right = 10 + 40 - 1;
    const QString seen = QString() + Shade(image, 30, 10, surface) + Shade(image, 30, 11, surface) +
                         Shade(image, right, 20, surface) + Shade(image, right - 1, 20, surface);
    QCOMPARE(seen, shades);
  }
};

QTEST_MAIN(PanelTest)
#include "Panel_test.moc"
