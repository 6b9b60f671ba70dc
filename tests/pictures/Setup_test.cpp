// zvenira-setup pictures, run as a process: the 37 pictures, distinct faces on a clean white,
// and no overwriting without --force.
#include <QCryptographicHash>
#include <QtTest>

#include "pictures/Art.h"

namespace {

// If ZV_BIN_DIR is unset, the path starts at the file system's root, so the tool will normally not
// start and RunSetup gives -1.
QString SetupTool() { return qEnvironmentVariable("ZV_BIN_DIR") + "/tools/setup/zvenira-setup"; }

// Gives the tool's exit code, or -1 if it does not start, crashes or runs past 60 seconds, so a
// failed run never passes for an expected 0 or 2. Output is set only once the tool has finished,
// and holds standard output alone.
int RunSetup(const QStringList& args, QString* output = nullptr) {
  QProcess tool;
  tool.start(SetupTool(), args);
  if (!tool.waitForFinished(60000)) return -1;
  if (output) *output = QString::fromUtf8(tool.readAllStandardOutput());
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// An unreadable file gives an empty array, which cannot equal a real 32-byte digest.
QByteArray Hash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

class SetupTest : public QObject {
  Q_OBJECT
 private slots:
  void WritesDistinctFacesAndThePictures() {
    QTemporaryDir dir;
    QCOMPARE(RunSetup({"pictures", dir.path()}), 0);
    QSet<QByteArray> faces;
    for (int n = 1; n <= 35; ++n) {
      const QString path = dir.filePath(QString("Pictures/Veruzir_bk%1.bmp").arg(n));
      QFile file(path);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
      const QByteArray bytes = file.readAll();
      QCOMPARE(bytes.left(2), QByteArray("BM"));
      // The bit depth is a little-endian 16-bit field 14 bytes into the info header, which follows
      // the 14-byte file header: 14 + 14 = 28.
      QCOMPARE(static_cast<int>(bytes[28]), 24);  // bits per pixel
      const QImage face = QImage::fromData(bytes, "BMP");
      QCOMPARE(face.size(), QSize(68, 68));
      QCOMPARE(face.pixelColor(0, 0), QColor(Qt::white));
      faces << Hash(path);
    }
    // The set keeps equal hashes once, so two identical faces would leave 34.
    QCOMPARE(faces.size(), 35);
    QCOMPARE(QImage(dir.filePath("Pictures/logos.bmp")).size(), QSize(617, 337));
    QCOMPARE(QImage(dir.filePath("Pictures/BackGround01.bmp")).size(), QSize(747, 415));
  }

  void KeepsExistingFilesUnlessForced() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("Pictures"));
    const QString mine = dir.filePath("Pictures/Veruzir_bk5.bmp");
    {
      QFile file(mine);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // These bytes are no bitmap, so the 68 x 68 size read after --force can only come from a
      // replaced file.
      file.write("my own face");
    }
    QString said;
    QCOMPARE(RunSetup({"pictures", dir.path()}, &said), 0);
    QVERIFY2(said.contains("Veruzir_bk5.bmp"), qPrintable(said));  // it says what it skipped
    QCOMPARE(Hash(mine), QCryptographicHash::hash("my own face", QCryptographicHash::Sha256));
    // Skipping goes file by file: one kept face does not stop its neighbours from being written.
    QVERIFY(QFile::exists(dir.filePath("Pictures/Veruzir_bk4.bmp")));

    QCOMPARE(RunSetup({"pictures", dir.path(), "--force"}), 0);
    QCOMPARE(QImage(mine).size(), QSize(68, 68));
  }

  void RefusesWrongArguments() {
    QCOMPARE(RunSetup({"pictures"}), 2);
    QCOMPARE(RunSetup({"pictures", "a", "b"}), 2);
    QCOMPARE(RunSetup({"pictures", "a", "--overwrite"}), 2);
  }

  // Where a face meets its white there is no near-white rim: once the white is masked out, the
  // face's edge must not show as a pale halo over a dark background.
  void FacesHaveNoPaleRim() {
    const QColor white(Qt::white);
    for (int n = 1; n <= zv::pictures::kFaceCount; ++n) {
      const QImage face = zv::pictures::DrawFace(n);
      const QRect inside = face.rect();
      for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
          const QColor c = face.pixelColor(x, y);
          if (c == white) continue;
          bool on_edge = false;
          // Only the four direct neighbours count, and the bounds test comes first because
          // pixelColor needs a position inside the image.
          for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
            on_edge |=
                inside.contains(QPoint(x, y) + d) && face.pixelColor(QPoint(x, y) + d) == white;
          // Lightness is the mean of the largest and smallest channel: an edge pixel of (250, 240,
          // 230) has 240 and fails.
          QVERIFY2(!on_edge || c.lightness() < 235,
                   qPrintable(QString("face %1: pale edge pixel at %2,%3").arg(n).arg(x).arg(y)));
        }
    }
  }
};

QTEST_MAIN(SetupTest)
#include "Setup_test.moc"
