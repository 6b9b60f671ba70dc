#pragma once
// A window of the program: a top-level widget with the form semantics the windows rely on:
// OnShow and OnClose handlers, close actions (refuse, hide, free, minimise), modal showing with
// its own loop, "size yourself to your contents", and a repaint that happens at once.
#include <QEventLoop>
#include <QFont>
#include <QPointer>
#include <QWidget>

enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

enum class TPosition { Designed, ScreenCenter };

class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  // Where Show and ShowModal put the window: the designed Left/Top, or the screen's centre.
  TPosition Position = TPosition::Designed;
  int Left = 0, Top = 0;
  // The client area follows the far corner of the visible children.
  bool AutoSize = false;
  int ModalResult = 0;

  void Show();
  // Shows the form as a modal dialog and returns once it is hidden (or the program ends).
  int ShowModal();
  // Asks FormClose what to do, then hides, frees, minimises or stays.
  void Close();
  // Paints the window now, without waiting for the event loop. A window just shown is first
  // waited for until the window system has put it on screen, so that what is painted is seen.
  void Repaint();
  // Fits the client area to the visible children (what AutoSize does on every showing).
  void AdjustToContents();

  bool IsModal() const { return modal_loop_ != nullptr; }
  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

 protected:
  virtual void FormShow() {}
  virtual void FormClose(TCloseAction& Action) { (void)Action; }

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceOnScreen();
  void WaitUntilOnScreen();
  QEventLoop* modal_loop_ = nullptr;
  // Whether Repaint has already waited for this showing to reach the screen.
  bool waited_for_screen_ = false;
};

// The windows' font: a sans-serif face standing in for "MS Sans Serif", at a character height
// in pixels.
QFont DesignFont(int pixel_height, const QString& family = QStringLiteral("MS Sans Serif"));
