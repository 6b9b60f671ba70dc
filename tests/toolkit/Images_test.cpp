// The image list's rules and the picture control's loading, which the loader window relies on.
#include <QtTest>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/ImageList.h"

namespace {

QImage Flat(int width, int height, QColor colour = QColor(10, 20, 30)) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// An empty result means that nothing was thrown, which is how the table for Add writes success.
// Exceptions of other types pass through.
QString MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

class ImagesTest : public QObject {
  Q_OBJECT
 private slots:
  // A list of 16 x 16 holding two images, then one size change.
  void SizeChangesEmptyTheList_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    // Each row gives the size asked for and the number of images left. Both setters run for each
    // row, here with unchanged values.
    QTest::newRow("same size keeps") << 16 << 16 << 2;
    QTest::newRow("wider empties") << 17 << 16 << 0;
    // Only the height changes, from 16 to 15, and that one step must drop both images.
    QTest::newRow("taller empties") << 16 << 15 << 0;
  }
  void SizeChangesEmptyTheList() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, count);
    TImageList list(16, 16);
    list.Add(Flat(16, 16), Qt::white);
    // The list cuts a 20 x 20 image to its own size, so this one counts as the second image.
    list.Add(Flat(20, 20), Qt::white);
    list.SetWidth(width);
    list.SetHeight(height);
    QCOMPARE(list.Count(), count);
    QCOMPARE(QSize(list.Width(), list.Height()), QSize(width, height));
  }

  void AddTakesTheTopLeftPartAndRefusesSmallImages_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QString>("error");
    QTest::newRow("exact") << QSize(8, 8) << QString();
    QTest::newRow("larger, cut") << QSize(12, 9) << QString();
    QTest::newRow("narrower") << QSize(7, 8) << QString("Invalid image size");
    QTest::newRow("shorter") << QSize(8, 7) << QString("Invalid image size");
    QTest::newRow("null") << QSize(0, 0) << QString("Invalid image size");
  }
  void AddTakesTheTopLeftPartAndRefusesSmallImages() {
    QFETCH(QSize, image);
    QFETCH(QString, error);
    TImageList list(8, 8);
    // The 0 x 0 row passes a null QImage, which must be refused like a small one.
    QImage picture = image.isEmpty() ? QImage() : Flat(image.width(), image.height());
    int index = -1;
    QCOMPARE(MessageOf([&] { index = list.Add(picture, Qt::white); }), error);
    // A refused image must leave the list empty.
    QCOMPARE(list.Count(), error.isEmpty() ? 1 : 0);
    if (error.isEmpty()) {
      QCOMPARE(index, 0);
      QCOMPARE(list.Image(0).size(), QSize(8, 8));
    }
  }

  void OnlyTheExactMaskColourIsTransparent() {
    TImageList list(3, 1);
    QImage picture = Flat(3, 1);
    picture.setPixelColor(0, 0, QColor(255, 255, 255));
    // One step off the mask in green alone, so this pixel must be drawn.
    picture.setPixelColor(1, 0, QColor(255, 254, 255));
    list.Add(picture, QColor(255, 255, 255));
    // Red occurs nowhere in the picture, so a pixel still red after drawing was skipped as
    // transparent.
    QImage canvas = Flat(3, 1, Qt::red);
    QPainter painter(&canvas);
    list.Draw(painter, 0, 0, 0);
    list.Draw(painter, 0, 0, 1);  // indexes the list lacks draw nothing
    list.Draw(painter, 0, 0, -1);
    painter.end();
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(canvas.pixelColor(1, 0), QColor(255, 254, 255));
    QCOMPARE(canvas.pixelColor(2, 0), QColor(10, 20, 30));
    QVERIFY(list.Image(1).isNull());
  }

  // A failed load leaves the picture as it was.
  void LoadFromFileFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");  // null: the file does not exist
    QTest::addColumn<QString>("error");
    // The %1 stands for the temporary folder, whose path is known only once the test runs.
    QTest::newRow("missing") << "gone.bmp" << QByteArray() << "Cannot open file %1/gone.bmp";
    QTest::newRow("not a bitmap") << "text.bmp" << QByteArray("hello, world")
                                  << "Bitmap image is not valid";
    // The length 6 is given because the text holds zero bytes; without it the array would end
    // after three.
    QTest::newRow("cut short") << "short.bmp" << QByteArray("BM\x36\0\0\0", 6)
                               << "Bitmap image is not valid";
    // An empty but non-null array: the file is created with no bytes, unlike in the missing row.
    QTest::newRow("empty") << "empty.bmp" << QByteArray("") << "Bitmap image is not valid";
  }
  void LoadFromFileFailures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!contents.isNull()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(contents);
    }
    TImage image;
    // The 5 x 5 picture is in place before the load, and finding its size afterwards shows that
    // the failure did not replace it.
    image.SetPicture(Flat(5, 5));
    QCOMPARE(MessageOf([&] { image.LoadFromFile(path); }),
             error.contains("%1") ? error.arg(dir.path()) : error);
    QCOMPARE(image.Picture().size(), QSize(5, 5));
  }

  void LoadFromFileReplacesAndAutoSizes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.bmp");
    QVERIFY(Flat(30, 20, QColor(1, 2, 3)).save(path, "BMP"));
    TImage image;
    // 52 x 52 differs from the file's 30 x 20, so the size check passes only if the load resized
    // the control.
    image.resize(52, 52);
    image.AutoSize = true;
    image.LoadFromFile(path);
    QCOMPARE(image.size(), QSize(30, 20));
    QCOMPARE(image.Picture().pixelColor(0, 0), QColor(1, 2, 3));
  }
};

QTEST_MAIN(ImagesTest)
#include "Images_test.moc"
