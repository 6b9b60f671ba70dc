#pragma once
// A message box with one plain OK button, as the platform draws it: some themes put an icon on
// dialog buttons.
#include <QMessageBox>
#include <QString>

void MakeOkPlain(QMessageBox& box);

// Shows the box modally and returns when it is closed.
void ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
