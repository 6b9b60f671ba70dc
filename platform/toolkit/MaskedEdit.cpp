#include "platform/toolkit/MaskedEdit.h"

#include <QKeyEvent>

#include "platform/toolkit/Application.h"

// Its text is the stars the handlers put in for the typed characters, drawn as they are. It is
// still a password field to screen readers, which then neither echo the keys nor read it out.
// Input methods see the plain edit they saw before: typing goes on exactly as it did (an input
// method told of a hidden field may stop offering the user's own layout).
TMaskedEdit::TMaskedEdit(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  setInputMethodHints(Qt::ImhNone);
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42 }"));  // "*"
}

quint16 TMaskedEdit::VirtualKey(const QKeyEvent& event) {
  const int key = event.key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return static_cast<quint16>(key);  // the codes agree for letters and digits
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
    return static_cast<quint16>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

QChar TMaskedEdit::KeyChar(const QKeyEvent& event) {
  const auto mods = event.modifiers();
  switch (event.key()) {
    case Qt::Key_Backspace: return QChar(8);
    case Qt::Key_Return:
    case Qt::Key_Enter: return QChar(13);
    case Qt::Key_Escape: return QChar(27);
    default: break;
  }
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) {
    if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
      return QChar(event.key() - Qt::Key_A + 1);
    return QChar(0);
  }
  if (mods & Qt::AltModifier) return QChar(0);
  const QString text = event.text();
  if (text.size() == 1 && text[0].isPrint()) return text[0];
  return QChar(0);
}

void TMaskedEdit::keyPressEvent(QKeyEvent* event) {
  quint16 key = VirtualKey(*event);
  if (OnKeyDown) RunHandler([&] { OnKeyDown(key); });
  const QChar typed = KeyChar(*event);
  if (typed.isNull()) {
    QLineEdit::keyPressEvent(event);  // Delete, Shift+Insert, arrows: no character
    return;
  }
  QChar ch = typed;
  if (OnKeyPress) RunHandler([&] { OnKeyPress(ch); });
  event->accept();
  if (ch.isNull()) return;
  if (ch == QChar(8)) {
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier)
      QLineEdit::keyPressEvent(event);
    else
      backspace();
  } else if (ch == typed) {
    QLineEdit::keyPressEvent(event);
  } else {
    insert(QString(ch));
  }
}
