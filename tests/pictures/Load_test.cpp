// The loader window on picture folders made by the test: the list's size rule, the white mask,
// and what stays as it was when a file cannot be loaded.
#include <memory>

#include <QtTest>

#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "tests/pictures/PictureFolder.h"

namespace {
const QString kFacesCaption = QStringLiteral("Загрузка чат-персоонажей");
const QString kPicturesCaption = QStringLiteral("Загрузка картинок");
}  // namespace

class LoadTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<TApplication> application_;
  std::unique_ptr<TPictureFolder> folder_;
  std::unique_ptr<TImageList> faces_;
  std::unique_ptr<TImage> about_, background_;
  std::unique_ptr<TFload> window_;

  // Which face file the list image at `index` came from.
  int FileAt(int index) const { return faces_->Image(index).pixelColor(3, 3).red(); }

  // Runs the loader as the log-in wizard does; returns the exception's message, or empty.
  QString Run() {
    window_->Show();
    try {
      window_->LoadPictures();
    } catch (const EInOutError& e) {
      return e.Message();
    }
    return {};
  }

 private slots:
  void initTestCase() { application_ = std::make_unique<TApplication>(); }

  void init() {
    folder_ = std::make_unique<TPictureFolder>();
    faces_ = std::make_unique<TImageList>(68, 68);  // as the chat window makes it
    about_ = std::make_unique<TImage>();
    about_->AutoSize = true;
    background_ = std::make_unique<TImage>();
    window_ = std::make_unique<TFload>();
    window_->Faces = faces_.get();
    window_->AboutPicture = about_.get();
    window_->Background = background_.get();
  }
  void cleanup() {
    window_.reset();
    folder_.reset();
  }

  void FacesFillTheListByTheSizeRule_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("wider_from");  // face files from this one on are a pixel wider
    QTest::addColumn<int>("wider_only");  // this face file alone is a pixel wider
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first_file");
    QTest::addColumn<int>("list_width");
    QTest::newRow("all 68 x 68") << 68 << 68 << 0 << 0 << 35 << 1 << 68;
    QTest::newRow("all 48 x 48") << 48 << 48 << 0 << 0 << 35 << 1 << 48;
    QTest::newRow("10 to 35 wider") << 68 << 68 << 10 << 0 << 26 << 10 << 69;
    QTest::newRow("10 alone wider") << 68 << 68 << 0 << 10 << 25 << 11 << 68;
  }
  void FacesFillTheListByTheSizeRule() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, wider_from);
    QFETCH(int, wider_only);
    QFETCH(int, count);
    QFETCH(int, first_file);
    QFETCH(int, list_width);
    folder_->WriteFaces(width, height);
    for (int n = 1; n <= 35; ++n)
      if ((wider_from && n >= wider_from) || n == wider_only)
        folder_->WriteFace(n, width + 1, height);
    folder_->WriteLogoAndBackground();

    QCOMPARE(Run(), QString());
    QCOMPARE(faces_->Count(), count);
    QCOMPARE(faces_->Width(), list_width);
    QCOMPARE(faces_->Height(), height);
    for (int i = 0; i < count; ++i) QCOMPARE(FileAt(i), first_file + i);
    QCOMPARE(window_->ProgressBar1->value(), 37);
    QVERIFY(!window_->isVisible());
    QCOMPARE(about_->Picture().size(), QSize(120, 80));
    QCOMPARE(about_->size(), QSize(120, 80));  // the about picture sizes itself
    QCOMPARE(background_->Picture().size(), QSize(150, 90));
    // The window's own picture keeps the last face.
    QCOMPARE(window_->Image1->Picture().pixelColor(3, 3), TPictureFolder::FaceColour(35));
  }

  // The design's 68 x 68 face passes through the window whole: none of it lies under the bar.
  void TheLastFaceShowsWholeAboveTheBar() {
    folder_->WriteFaces();
    folder_->WriteLogoAndBackground();
    window_->Show();
    window_->LoadPictures();
    window_->Show();  // as the chat window shows it again while leaving a room
    const QImage shot = window_->grab().toImage();
    const QRect bar = window_->ProgressBar1->geometry().translated(window_->Panel1->pos());
    const QColor face = TPictureFolder::FaceColour(35);
    QRect seen;  // where the face shows
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == face) seen |= QRect(x, y, 1, 1);
    QVERIFY(seen.height() >= 40);  // shrunk at most to the designed 52 x 52
    QVERIFY2(seen.bottom() < bar.top(), "the face reaches the bar");
    QCOMPARE(seen.width(), seen.height());  // whole: nothing of it cut off
  }

  void AFailureStopsAtItsFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("damaged");  // else missing
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("about_loaded");
    QTest::newRow("face 7 missing")
        << "Veruzir_bk7.bmp" << false << "Cannot open file ./Pictures/Veruzir_bk7.bmp" << 6 << 7
        << kFacesCaption << false;
    QTest::newRow("face 3 damaged") << "Veruzir_bk3.bmp" << true << "Bitmap image is not valid" << 2
                                    << 3 << kFacesCaption << false;
    QTest::newRow("about picture missing")
        << "logos.bmp" << false << "Cannot open file Pictures/logos.bmp" << 35 << 35
        << kPicturesCaption << false;
    QTest::newRow("background missing")
        << "BackGround01.bmp" << false << "Cannot open file Pictures/BackGround01.bmp" << 35 << 36
        << kPicturesCaption << true;
  }
  void AFailureStopsAtItsFile() {
    QFETCH(QString, file);
    QFETCH(bool, damaged);
    QFETCH(QString, message);
    QFETCH(int, count);
    QFETCH(int, bar);
    QFETCH(QString, caption);
    QFETCH(bool, about_loaded);
    folder_->WriteFaces();
    folder_->WriteLogoAndBackground();
    if (damaged)
      folder_->WriteBytes(file, QByteArray("BM") + QByteArray(60, '\x7f'));
    else
      folder_->Remove(file);

    QCOMPARE(Run(), message);
    QCOMPARE(faces_->Count(), count);
    QCOMPARE(window_->ProgressBar1->value(), bar);
    QVERIFY(window_->isVisible());
    QCOMPARE(window_->Caption(), caption);
    QCOMPARE(window_->Label1->text(), caption);
    QCOMPARE(!about_->Empty(), about_loaded);
    QVERIFY(background_->Empty());
    // The default error box adds the full stop.
    QCOMPARE(TApplication::WithFullStop(message), message + ".");
  }

  void ARunAfterAFailureGivesEveryFaceItsOwnIndex() {
    folder_->WriteFaces();
    folder_->WriteLogoAndBackground();
    folder_->Remove("Veruzir_bk7.bmp");
    QVERIFY(!Run().isEmpty());
    QCOMPARE(faces_->Count(), 6);
    folder_->WriteFace(7);
    QCOMPARE(Run(), QString());
    QCOMPARE(faces_->Count(), 35);
    for (int i = 0; i < 35; ++i) QCOMPARE(FileAt(i), i + 1);
  }

  void OnlyPureWhiteShowsThrough() {
    folder_->WriteFaces();
    folder_->WriteLogoAndBackground();
    QImage face = TPictureFolder::Flat(68, 68, TPictureFolder::FaceColour(1));
    face.setPixelColor(0, 0, QColor(255, 255, 255));
    face.setPixelColor(1, 0, QColor(254, 255, 255));
    face.setPixelColor(2, 0, QColor(255, 255, 254));
    folder_->Write("Veruzir_bk1.bmp", face);
    QCOMPARE(Run(), QString());

    QImage canvas(68, 68, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    faces_->Draw(painter, 0, 0, 0);
    painter.end();
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(canvas.pixelColor(1, 0), QColor(254, 255, 255));
    QCOMPARE(canvas.pixelColor(2, 0), QColor(255, 255, 254));
    QCOMPARE(canvas.pixelColor(3, 0), TPictureFolder::FaceColour(1));
  }
};

QTEST_MAIN(LoadTest)
#include "Load_test.moc"
