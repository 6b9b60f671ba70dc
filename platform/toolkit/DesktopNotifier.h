#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus). Calls
// never wait: each is answered later through the event loop. Without a session bus or a
// notification service every notice is answered with 0 (not shown), and nothing else happens.
#include <cstdint>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // The session bus, reached when the first notice is shown; no bus is looked for before.
  explicit TDesktopNotifier(QObject* parent = nullptr);
  TDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

  // Shows a notice, in place of notice `replaces` when that is not 0; `answered` gets its id,
  // or 0 when it was not shown. The body is plain text.
  void Notify(std::uint32_t replaces, const QString& summary, const QString& body,
              std::function<void(std::uint32_t)> answered);
  void Close(std::uint32_t id);

 signals:
  // The service closed a notice: the user dismissed it, or it expired.
  void Closed(std::uint32_t id);

 private slots:
  void NotificationClosed(uint id, uint reason);

 private:
  // The bus, connected on the first call; nullopt when there is none.
  std::optional<QDBusConnection> Bus();
  QString BodyText(const QString& body) const;

  std::optional<QDBusConnection> bus_;
  bool looked_for_bus_ = false;
  bool hooked_ = false;  // listening for closed notices, capabilities asked
  // Services that take markup in the body would read "<" and "&" of a line as markup: escaped
  // until the service says it takes plain text only.
  bool body_markup_ = true;
};
