/*
 * Talks to the notification service through asynchronous D-Bus calls, whose replies arrive at
 * watchers owned by the notifier. Notify and Close both go through Bus, which finds the bus once
 * and, when it is connected, hooks the close signal and asks for the service's capabilities. That
 * answer decides how later bodies are escaped.
 */
#include "platform/toolkit/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = kService;

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Whether a session bus is known: without one, asking for it would start one (D-Bus's
// autolaunch), which no program should do as a side effect.
bool SessionBusKnown() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

// A bus handed in counts as already looked for, so Bus never replaces it with the session bus.
TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), looked_for_bus_(true) {}

std::optional<QDBusConnection> TDesktopNotifier::Bus() {
  if (!looked_for_bus_) {
    // Set before the search, so a search that finds nothing is not repeated: the notifier then
    // stays without a bus.
    looked_for_bus_ = true;
    if (SessionBusKnown()) bus_ = QDBusConnection::sessionBus();
  }
  if (!bus_ || !bus_->isConnected()) return std::nullopt;
  if (!hooked_) {
    hooked_ = true;
    bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(NotificationClosed(uint, uint)));
    // The notice that triggered this call is built before the answer can arrive, so it goes out
    // escaped. An error reply leaves escaping on.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(Call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      const QDBusPendingReply<QStringList> reply = *w;
      if (!reply.isError()) body_markup_ = reply.value().contains(QStringLiteral("body-markup"));
      w->deleteLater();
    });
  }
  return bus_;
}

QString TDesktopNotifier::BodyText(const QString& body) const {
  return body_markup_ ? body.toHtmlEscaped() : body;
}

void TDesktopNotifier::Notify(std::uint32_t replaces, const QString& summary, const QString& body,
                              std::function<void(std::uint32_t)> answered) {
  const std::optional<QDBusConnection> bus = Bus();
  if (!bus) {
    // Here the callback runs before Notify returns; with a bus it runs later, from the event loop.
    // Callers must cope with both.
    answered(0);
    return;
  }
  QDBusMessage call = Call(QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zvenira"));
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  // Order and types must match the service's signature, hence the cast to uint. The empty list
  // means no actions, and -1 leaves the display time to the service.
  call << QStringLiteral("Звенира") << static_cast<uint>(replaces) << QStringLiteral("zvenira")
       << summary << BodyText(body) << QStringList() << hints << -1;
  // The watcher belongs to the notifier: if that is destroyed first, the callback is never run.
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            answered(reply.isError() ? 0 : reply.value());
            w->deleteLater();
          });
}

void TDesktopNotifier::Close(std::uint32_t id) {
  if (const std::optional<QDBusConnection> bus = Bus()) {
    QDBusMessage call = Call(QStringLiteral("CloseNotification"));
    call << static_cast<uint>(id);
    bus->asyncCall(call);
  }
}

// The reason is dropped, so listeners cannot tell a dismissal from an expiry.
void TDesktopNotifier::NotificationClosed(uint id, uint reason) {
  (void)reason;
  emit Closed(id);
}
