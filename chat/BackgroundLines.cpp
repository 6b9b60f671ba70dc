/*
 * Passes arriving lines, the return to the front, and closed or answered notices to the rules
 * object, and carries out the show and withdraw actions it gives back.
 */
#include "chat/BackgroundLines.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "platform/toolkit/DesktopNotifier.h"
#include "platform/toolkit/Text.h"

TBackgroundLines::TBackgroundLines(QWidget* window, TDesktopNotifier* notifier)
    : QObject(window),
      window_(window),
      notifier_(notifier ? notifier : new TDesktopNotifier(this)) {
  connect(notifier_, &TDesktopNotifier::Closed, this,
          [this](std::uint32_t id) { rules_.Closed(id); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) CarryOut(rules_.CameToFront());
          });
}

bool TBackgroundLines::InFront() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void TBackgroundLines::Arrived(const std::string& room, bool own, const std::string& sender,
                               const std::string& text) {
  const bool in_front = InFront();
  // Only other people's lines ask for attention, but own lines still go to the rules below.
  if (!own && !in_front) QApplication::alert(window_);
  CarryOut(rules_.Arrived({room, own, in_front, sender, text}));
}

void TBackgroundLines::CarryOut(const zv::chat::TNoticeActions& actions) {
  for (const zv::chat::TNoticeAction& action : actions) {
    if (const auto* show = std::get_if<zv::chat::TShowNotice>(&action)) {
      // The notifier answers later with the notice's id, which the rules need for that room and
      // may meet with further actions. The QPointer drops an answer that comes after this object
      // is gone.
      notifier_->Notify(show->replaces, FromCp1251Visible(show->sender),
                        FromCp1251Visible(show->start),
                        [self = QPointer(this), room = show->room](std::uint32_t id) {
                          if (self) self->CarryOut(self->rules_.Answered(room, id));
                        });
    } else {
      notifier_->Close(std::get<zv::chat::TWithdrawNotice>(action).id);
    }
  }
}
