// The loader window as a person sees it: on a real X server, the screen itself is read (from the
// server, not from what the program believes it painted) while the loader runs, during the
// log-in and while a room is left, and its bar must be there, as far along as the run is.
#include <QAccessible>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QtTest>

#include "access/Confirm.h"
#include "access/Identity.h"
#include "access/PasswordFiles.h"
#include "chat/Main.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/ImageList.h"
#include "tests/access/Folder.h"
#include "tests/access/Keys.h"

namespace {

using namespace zv::testing;

// How much of the bar the screen shows filled, in pixels along its middle row: the run of the
// style's highlight colour (the filled part is drawn in shades of it).
int FilledOnScreen(const QProgressBar* bar) {
  const QRect on_screen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
  const QImage shot =
      QGuiApplication::primaryScreen()
          ->grabWindow(0, on_screen.x(), on_screen.y(), on_screen.width(), on_screen.height())
          .toImage();
  const QColor highlight = bar->palette().color(QPalette::Highlight);
  int filled = 0;
  for (int x = 0; x < shot.width(); ++x) {
    const QColor seen = shot.pixelColor(x, shot.height() / 2);
    if (seen.hsvSaturation() > 60 && std::abs(seen.hsvHue() - highlight.hsvHue()) < 25) ++filled;
  }
  return filled;
}

// The screen read the moment the bar moves to `at`: it shows the bar as it was before.
struct TScreenWhenBarMoves {
  TScreenWhenBarMoves(QProgressBar* bar, int at) {
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [this, bar, at](int value) {
      if (value == at && filled < 0) filled = FilledOnScreen(bar);
    });
  }
  int filled = -1;  // not read yet
};

// The pixels a bar of the loader's fills for `position` of its 37 steps, give or take its frame.
void ExpectFilled(int filled, int position) {
  const int expected = Fload->ProgressBar1->width() * position / 37;
  QVERIFY2(std::abs(filled - expected) <= 8,
           qPrintable(QString("the screen shows %1 pixels of the bar filled, %2 expected")
                          .arg(filled)
                          .arg(expected)));
}

}  // namespace

class OnScreenTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    application_ = std::make_unique<TApplication>();
    Fload = new TFload;
    Fload->Faces = &faces_;
    Fload->AboutPicture = &about_;
    Fload->Background = &background_;
  }
  void cleanupTestCase() {
    delete Fload;
    Fload = nullptr;
    application_.reset();
  }

  void TheLoaderIsSeenWhileTheLogInLoadsThePictures() {
    TTestFolder folder;
    folder.Write("PasE.pwf", zv::access::EncodeLine(zv::access::ExtrStr("e")) + "\r\n");
    folder.Write("PasRN.pwf", zv::access::EncodeLine(zv::access::ExtrStr("r")) + "\r\n");
    folder.Write("Pas.pwf", zv::access::ExtrStr("Anna") + "\n" + zv::access::ExtrStr("pw") + "\n");
    folder.Write("PasAdm.pwf", "");
    folder.WriteFaces(35);
    TFCon wizard;
    wizard.Faces = &faces_;
    wizard.Show();
    Type(wizard.Edit2, "e");
    Click(wizard.Button1);
    wizard.ListBox1->setCurrentRow(0);
    Type(wizard.Edit1, "pw");

    TScreenWhenBarMoves halfway(Fload->ProgressBar1, 20);
    Click(wizard.Button1);
    QCOMPARE(faces_.Count(), 35);  // the log-in went through its loading
    QVERIFY(halfway.filled >= 0);
    ExpectFilled(halfway.filled, 19);
  }

  void TheLoaderIsSeenWhileARoomIsLeft() {
    TMainForm chat;
    Fload->ProgressBar1->setValue(0);
    TScreenWhenBarMoves leaving(Fload->ProgressBar1, 34);
    chat.Button3Click();
    QVERIFY(leaving.filled >= 0);
    ExpectFilled(leaving.filled, 20);
    QVERIFY(!Fload->isVisible());
  }

 private:
  std::unique_ptr<TApplication> application_;
  TImageList faces_{68, 68};
  TImage about_, background_;
};

QTEST_MAIN(OnScreenTest)
#include "OnScreen_test.moc"
