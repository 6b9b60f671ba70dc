#pragma once
// The application object: title, main form, the end-of-program request and the default error
// box. It sits beside the QApplication (which must exist first) rather than replacing it, so
// that tests built on QTEST_MAIN can create one too.
#include <functional>
#include <utility>

#include <QObject>
#include <QString>

#include "platform/toolkit/Errors.h"

class TForm;

class TApplication : public QObject {
  Q_OBJECT
 public:
  TApplication();
  ~TApplication() override;

  QString Title;
  TForm* MainForm = nullptr;  // the first form made through CreateForm
  bool Terminated = false;

  // Makes a form and stores it in its global, as the program entry does for every window.
  template <class T>
  void CreateForm(T*& global) {
    global = new T();
    if (!MainForm) MainForm = global;
  }

  // Shows the main form and runs the event loop until the program ends.
  void Run();

  // Requests the end of the program; it takes effect when the event loop next runs, closing
  // any modal form on the way.
  void Terminate();

  // The default error box: the message (with a full stop added when its last character comes
  // after '.'), the title as caption, an error icon and OK.
  void ShowException(const QString& message);

  // For tests: when set, the error box's text goes here instead of a modal box.
  std::function<void(const QString&)> ErrorBoxSink;

  static QString WithFullStop(const QString& message);

 signals:
  void TerminateRequested();
};

extern TApplication* Application;

// Runs a handler as the application runs every event: an exception ends the action and goes to
// the default error box (EAbort shows nothing). Exceptions never reach Qt's event loop.
template <class F>
void RunHandler(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    if (Application) Application->ShowException(e.Message());
  } catch (const std::exception& e) {
    if (Application) Application->ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    if (Application) Application->ShowException(QStringLiteral("Unknown error"));
  }
}

// Whether the sender lies in a window under a modal window: the window system keeps clicks and
// keys from such a window, and nothing else may activate it either (an accessibility "press",
// for one). A window owned by the modal window is not under it.
bool BlockedByModal(const QObject* sender);

// Connects a signal to a handler method through RunHandler. The handler takes either the
// signal's arguments or none; it does not run for a sender under a modal window.
template <class Sender, class Signal, class Receiver, class Method>
QMetaObject::Connection Bind(Sender* sender, Signal signal, Receiver* receiver, Method method) {
  return QObject::connect(sender, signal, receiver, [sender, receiver, method](auto&&... args) {
    if (BlockedByModal(sender)) return;
    RunHandler([&] {
      if constexpr (std::is_invocable_v<Method, Receiver*, decltype(args)...>)
        std::invoke(method, receiver, std::forward<decltype(args)>(args)...);
      else
        std::invoke(method, receiver);
    });
  });
}
