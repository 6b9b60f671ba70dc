#include "platform/toolkit/Application.h"

#include <QApplication>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"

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
  // exit, not quit: quit asks every window to close first, and the chat window answers a close
  // with the leave sequence, for a room that may never have been open.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool BlockedByModal(const QObject* sender) {
  const auto* widget = qobject_cast<const QWidget*>(sender);
  const QWidget* modal = QApplication::activeModalWidget();
  if (!widget || !modal) return false;
  for (const QWidget* w = widget->window(); w;
       w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
    if (w == modal) return false;
  return true;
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
  ShowMessage(QMessageBox::Critical, Title, text);
}
