// The default error box: the message with its full stop, the title as caption, and a plain OK,
// also under a theme that decorates dialog buttons with icons.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "platform/toolkit/Application.h"
#include "tests/toolkit/IconsOnDialogButtons.h"

class ErrorBoxTest : public QObject {
  Q_OBJECT
 private slots:
  void TheOkButtonIsPlain() {
    QApplication::setStyle(new IconsOnDialogButtons);
    TApplication application;
    application.Title = QStringLiteral("Звенира");
    QString caption, text;
    bool icon = true, seen = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      caption = box->windowTitle();
      text = box->text();
      icon = !box->button(QMessageBox::Ok)->icon().isNull();
      box->accept();
    });
    application.ShowException(QStringLiteral("Cannot open file .\\Pictures\\Veruzir_bk7.bmp"));
    QVERIFY(seen);
    QCOMPARE(caption, QStringLiteral("Звенира"));
    QCOMPARE(text, QStringLiteral("Cannot open file .\\Pictures\\Veruzir_bk7.bmp."));
    QVERIFY2(!icon, "the OK button shows an icon");
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "ErrorBox_test.moc"
