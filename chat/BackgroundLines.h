#pragma once
// Tells the desktop of lines that arrive while the program is in the background: the chat
// window asks for attention (the taskbar's urgency hint) and a desktop notice shows the sender
// and the start of the line, by the rules of TLineNotices, carried out here.
#include <cstdint>
#include <string>

#include <QObject>

#include "chat/LineNotices.h"

class QWidget;
class TDesktopNotifier;

class TBackgroundLines : public QObject {
  Q_OBJECT
 public:
  // `window` asks for attention; `notifier` shows the notices (the session bus's service when
  // none is given).
  explicit TBackgroundLines(QWidget* window, TDesktopNotifier* notifier = nullptr);

  // A text line entered the history; sender and text are Windows-1251.
  void Arrived(const std::string& room, bool own, const std::string& sender,
               const std::string& text);

 private:
  static bool InFront();
  void CarryOut(const zv::chat::TNoticeActions& actions);

  QWidget* window_;
  TDesktopNotifier* notifier_;
  zv::chat::TLineNotices rules_;
};
