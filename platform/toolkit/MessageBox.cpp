/*
 * Builds message boxes whose OK button carries no icon; a box without that button is left
 * unchanged.
 */
#include "platform/toolkit/MessageBox.h"

#include <QPushButton>

void MakeOkPlain(QMessageBox& box) {
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setIcon(QIcon());
}

void ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  MakeOkPlain(box);
  box.exec();
}
