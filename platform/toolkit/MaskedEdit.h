#pragma once
// An edit that raises the platform's key events in their order: every key press first gives
// OnKeyDown with its virtual-key code; then, when the key makes a character, OnKeyPress, which
// may replace it. The character left over is what the edit acts on: Backspace (8) deletes as
// usual, 0 is swallowed, the unchanged character has its usual effect, and any other character
// the handler put in its place is inserted instead (so Enter, Esc and Ctrl+V, C, X replaced by
// "*" insert "*" and neither confirm, paste, copy nor cut). Keys that make no character
// (Delete, Shift+Insert, Shift+Delete, arrows) and the context menu edit as usual.
#include <functional>

#include <QLineEdit>

class TMaskedEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TMaskedEdit(QWidget* parent = nullptr);

  std::function<void(quint16& Key)> OnKeyDown;
  std::function<void(QChar& Key)> OnKeyPress;

  // Virtual-key codes as the platform numbers them (0 for a key it has no code for).
  enum : quint16 {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_F1 = 112
  };
  static quint16 VirtualKey(const QKeyEvent& event);
  // The character a key press makes, or 0 when it makes none.
  static QChar KeyChar(const QKeyEvent& event);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
