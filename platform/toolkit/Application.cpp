#include "platform/toolkit/Application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/toolkit/Form.h"

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

void TApplication::Run() {
  if (Terminated) return;
  if (MainForm) {
    MainForm->Show();
    if (Terminated) return;
  }
  QApplication::exec();
}

void TApplication::Terminate() {
  Terminated = true;
  emit TerminateRequested();
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QString TApplication::WithFullStop(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar('.')) return message + '.';
  return message;
}

void TApplication::ShowException(const QString& message) {
  const QString text = WithFullStop(message);
  if (ErrorBoxSink) {
    ErrorBoxSink(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, Title, text, QMessageBox::Ok);
  box.setAccessibleName(Title);
  box.exec();
}
