// A screen reader finds a program's windows by their role: a form is announced as a window,
// and as a dialog while it is shown modally (a plain top-level widget was a "filler").
#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <QtTest>

#include "platform/toolkit/Application.h"
#include "platform/toolkit/Form.h"

namespace {

QAccessible::Role RoleOf(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->role() : QAccessible::NoRole;
}

}  // namespace

class FormRoleTest : public QObject {
  Q_OBJECT
 private slots:
  void AFormIsAWindowAndADialogWhileModal() {
    TApplication application;
    TForm form;
    form.SetCaption(QStringLiteral("FCon"));
    form.Show();
    QCOMPARE(RoleOf(&form), QAccessible::Window);
    QCOMPARE(QAccessible::queryAccessibleInterface(&form)->text(QAccessible::Name),
             QStringLiteral("FCon"));

    TForm dialog;
    QAccessible::Role while_modal = QAccessible::NoRole;
    QTimer::singleShot(0, [&] {
      while_modal = RoleOf(&dialog);
      dialog.hide();
    });
    dialog.ShowModal();
    QCOMPARE(while_modal, QAccessible::Dialog);
    QCOMPARE(RoleOf(&dialog), QAccessible::Window);
  }
};

QTEST_MAIN(FormRoleTest)
#include "FormRole_test.moc"
