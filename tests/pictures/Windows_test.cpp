// The about window, the long-message notice and the search window as their users rely on them.
#include <memory>

#include <QtTest>

#include "pictures/About.h"
#include "pictures/UFind.h"
#include "pictures/ULMes.h"
#include "platform/toolkit/Application.h"

class WindowsTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<TApplication> application_;

 private slots:
  void initTestCase() { application_ = std::make_unique<TApplication>(); }

  void AboutWindowEnclosesPictureAndPanel_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::newRow("small picture") << QSize(300, 200) << QSize(395, 403);
    QTest::newRow("large picture") << QSize(800, 500) << QSize(800, 500);
    QTest::newRow("designed size") << QSize(617, 337) << QSize(617, 403);
  }
  void AboutWindowEnclosesPictureAndPanel() {
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    TFAbout about;
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::blue);
    about.Image1->SetPicture(image);
    about.Show();
    QCOMPARE(about.size(), client);
    QCOMPARE(about.Panel1->geometry(), QRect(256, 352, 139, 51));
    QVERIFY(about.Panel1->isVisible());
  }

  // Both windows end their modal run by their button and by the title bar's close button.
  void ModalWindowsCloseByButtonAndTitleBar_data() {
    QTest::addColumn<int>("window");  // 0 the about window, 1 the notice
    QTest::addColumn<bool>("by_button");
    QTest::newRow("about, Закрыть") << 0 << true;
    QTest::newRow("about, title bar") << 0 << false;
    QTest::newRow("notice, Ok") << 1 << true;
    QTest::newRow("notice, title bar") << 1 << false;
  }
  void ModalWindowsCloseByButtonAndTitleBar() {
    QFETCH(int, window);
    QFETCH(bool, by_button);
    TFAbout about;
    TFLMes notice;
    TForm* form = window == 0 ? static_cast<TForm*>(&about) : &notice;
    QPushButton* button = window == 0 ? about.Button1 : notice.Button1;
    bool was_modal = false;
    QTimer::singleShot(0, form, [&] {
      was_modal = form->IsModal() && form->isVisible();
      if (by_button)
        QTest::mouseClick(button, Qt::LeftButton);
      else
        form->close();
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, form, &QWidget::hide);
    failsafe.start(5000);
    form->ShowModal();
    QVERIFY(failsafe.isActive());  // returned through the window's own close, not the failsafe
    QVERIFY(was_modal);
    QVERIFY(!form->isVisible());
  }

  void NoticeTexts() {
    TFLMes notice;
    QCOMPARE(notice.Caption(), QString("Сообщение"));
    QCOMPARE(
        notice.Label1->text(),
        QString("Набирая такие длинные сообщения  Вы лишаете других возможности их прочитать "));
    QCOMPARE(notice.Label2->text(),
             QString("Во избежание этого напишите длинное сообщение в два или более строк"));
    QCOMPARE(notice.Button1->text(), QString("Ok"));
  }

  // The connection wizard shows the search window while it is itself modal and waits for the
  // network: the window must be above it and its animation must keep stepping.
  void SearchWindowAnimatesAboveAModalWindow() {
    TFFind find;
    TForm wizard;
    wizard.resize(400, 300);
    QVERIFY(find.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(find.Animate1->Active(), false);
    QList<int> frames;
    QTimer::singleShot(0, &wizard, [&] {
      find.Show();
      find.Animate1->SetActive(true);
      // Wait as the wizard waits: timers and painting run, user input waits.
      QEventLoop waiting;
      QTimer sample;
      connect(&sample, &QTimer::timeout, &waiting, [&] {
        if (frames.isEmpty() || frames.back() != find.Animate1->Frame())
          frames << find.Animate1->Frame();
        if (frames.size() >= 10) waiting.quit();
      });
      sample.start(10);
      QTimer::singleShot(10000, &waiting, &QEventLoop::quit);
      waiting.exec(QEventLoop::ExcludeUserInputEvents);
      find.Animate1->SetActive(false);
      find.Close();
      wizard.Close();
    });
    wizard.ShowModal();
    QVERIFY2(frames.size() >= 10, "the animation stopped while another window was modal");
    // It loops over frames 1 to 8: every one shows, and nothing else.
    const QSet<int> seen(frames.begin(), frames.end());
    QCOMPARE(seen, QSet<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    QVERIFY(!find.isVisible());
  }
};

QTEST_MAIN(WindowsTest)
#include "Windows_test.moc"
