#include "platform/toolkit/Form.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/toolkit/Application.h"
#include "platform/toolkit/ComboBoxAccessible.h"

namespace {

// A plain top-level QWidget is presented to screen readers as a "filler", a piece of some
// other window: a form is a window of its own, and a dialog while it is shown modally.
class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(TForm* form) : QAccessibleWidget(form, QAccessible::Window) {}
  QAccessible::Role role() const override {
    return static_cast<const TForm*>(widget())->IsModal() ? QAccessible::Dialog
                                                          : QAccessible::Window;
  }
};

QAccessibleInterface* FormAccessibleFactory(const QString&, QObject* object) {
  auto* form = qobject_cast<TForm*>(object);
  return form && form->isWindow() ? new FormAccessible(form) : nullptr;
}

// Ends a wait once the window system has put the watched window on screen.
class ExposeWatch : public QObject {
 public:
  ExposeWatch(QWindow* window, QEventLoop& loop) : window_(window), loop_(loop) {
    window_->installEventFilter(this);
  }
  ~ExposeWatch() override { window_->removeEventFilter(this); }
  ExposeWatch(const ExposeWatch&) = delete;
  ExposeWatch& operator=(const ExposeWatch&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_->isExposed()) loop_.quit();
    return false;
  }

 private:
  QWindow* window_;
  QEventLoop& loop_;
};

// How long a window just shown may take to reach the screen before painting goes on without it
// (a window system that keeps the window off screen never says it is there).
constexpr int kScreenWaitMs = 5000;

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  static const bool factory_installed = (QAccessible::installFactory(FormAccessibleFactory), true);
  (void)factory_installed;
  InstallComboBoxAccessible();
}

TForm::~TForm() {
  if (modal_loop_) modal_loop_->exit();
}

void TForm::PlaceOnScreen() {
  if (AutoSize) AdjustToContents();
  if (Position == TPosition::ScreenCenter) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  } else {
    move(Left, Top);
  }
}

void TForm::Show() {
  if (!isVisible()) PlaceOnScreen();
  show();
  raise();
}

int TForm::ShowModal() {
  if (Application && Application->Terminated) return ModalResult;
  ModalResult = 0;
  QEventLoop loop;
  modal_loop_ = &loop;
  QPointer<TForm> self(this);
  const auto stop =
      connect(Application, &TApplication::TerminateRequested, &loop, [&loop] { loop.exit(); });
  setWindowModality(Qt::ApplicationModal);
  Show();
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  disconnect(stop);
  if (self) {
    modal_loop_ = nullptr;
    setWindowModality(Qt::NonModal);
  }
  return self ? ModalResult : 0;
}

void TForm::Close() { close(); }

void TForm::Repaint() {
  if (AutoSize) AdjustToContents();
  WaitUntilOnScreen();
  repaint();
}

void TForm::WaitUntilOnScreen() {
  // A window is mapped when it is shown, but the window system says it is on screen (an expose)
  // only through the event loop, and until then nothing painted reaches the screen: a window
  // shown and repainted by code that runs long without returning to the loop (the loader's)
  // would stay unseen. Wait once a showing, letting the window system's events through and
  // keeping the user's input waiting.
  QWindow* handle = windowHandle();
  if (!isVisible() || !handle || handle->isExposed() || waited_for_screen_) return;
  waited_for_screen_ = true;
  QEventLoop loop;
  ExposeWatch watch(handle, loop);
  QTimer::singleShot(kScreenWaitMs, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TForm::AdjustToContents() {
  int right = 0, bottom = 0;
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow() || w->isHidden()) continue;
    right = std::max(right, w->geometry().right() + 1);
    bottom = std::max(bottom, w->geometry().bottom() + 1);
  }
  if (right > 0 && bottom > 0) setFixedSize(right, bottom);
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) waited_for_screen_ = false;
  if (!event->spontaneous()) RunHandler([this] { FormShow(); });
}

void TForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (modal_loop_ && !event->spontaneous()) modal_loop_->exit();
}

void TForm::closeEvent(QCloseEvent* event) {
  TCloseAction action = caHide;
  RunHandler([&] { FormClose(action); });
  switch (action) {
    case caNone: event->ignore(); return;
    case caMinimize:
      event->ignore();
      showMinimized();
      return;
    case caFree:
      event->accept();
      deleteLater();
      break;
    case caHide: event->accept(); break;
  }
  if (Application && Application->MainForm == this) Application->Terminate();
}

QFont DesignFont(int pixel_height, const QString& family) {
  QFont font(family);
  // Neither MS fonts nor Terminal exist here: let fontconfig pick a close sans or fixed face.
  font.setStyleHint(family == QLatin1String("Terminal") ? QFont::TypeWriter : QFont::SansSerif);
  font.setPixelSize(pixel_height);
  return font;
}
