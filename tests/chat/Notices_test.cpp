// Lines that arrive while the program is in the background, told of on the desktop: a fake
// notification service on a private session bus of the test's own records what the chat
// window asks of it, and the X server carries the window's plea for attention.
#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <map>

#include <xcb/xcb.h>

#include "access/Identity.h"
#include "chat/ChatMessage.h"
#include "chat/HistoryView.h"
#include "chat/Main.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/DesktopNotifier.h"
#include "platform/toolkit/Text.h"
#include "tests/session/Rooms.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus of the test's own: nothing reaches the desktop of whoever runs the tests.
const char kBusConfig[] =
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context='default'>\n"
    "    <allow send_destination='*' eavesdrop='true'/>\n"
    "    <allow eavesdrop='true'/>\n"
    "    <allow own='*'/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// What a window manager does here, on a connection of its own: it moves the keyboard's focus
// as the user turns to a window or away to another program, and hears the windows' pleas for
// attention (requests to add or remove _NET_WM_STATE_DEMANDS_ATTENTION, sent to the root).
class TWindowManager {
 public:
  TWindowManager() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;  // as requests to the root go
    xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    state_ = Atom("_NET_WM_STATE");
    attention_ = Atom("_NET_WM_STATE_DEMANDS_ATTENTION");
  }
  ~TWindowManager() { xcb_disconnect(connection_); }
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  void Focus(const QWidget& window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT,
                        static_cast<xcb_window_t>(window.winId()), XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }
  void FocusElsewhere() {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }

  // Whether the window's last request asked for attention.
  bool Demanding(const QWidget& window) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        const std::uint32_t* data = message->data.data32;
        if (message->type == state_ && (data[1] == attention_ || data[2] == attention_))
          demanding_[message->window] = data[0] == 1;  // 1 adds, 0 removes
      }
      free(event);
    }
    return demanding_[static_cast<xcb_window_t>(window.winId())];
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }

  xcb_connection_t* connection_;
  xcb_atom_t state_ = XCB_NONE, attention_ = XCB_NONE;
  std::map<xcb_window_t, bool> demanding_;
};

QStringList Lines(const TMainForm& f) {
  QStringList lines;
  for (std::size_t i = 0; i < f.HistoryView()->History().Count(); ++i)
    lines << f.HistoryView()->RowLabel(i) + f.HistoryView()->RowText(i);
  return lines;
}

void Say(TMainForm& f, const QString& line) {
  f.Edit1->setText(line);
  f.Button1Click();
}

}  // namespace

struct TNotice {
  uint replaces;
  QString summary, body;
};

// How long a line may take through the room and a call through the bus, on a loaded machine
// under the sanitizers: the waits end as soon as what they wait for is there.
constexpr int kWait = 30000;

// Says what the window saw, for a wait that ran out.
QString Seen(const TMainForm& window) {
  return QStringLiteral("in front: %1; lines: %2")
      .arg(QGuiApplication::applicationState() == Qt::ApplicationActive)
      .arg(Lines(window).join(" | "));
}

// The service's side: numbers each notice it is shown, as a desktop's service does.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QList<TNotice> shown;
  QList<uint> closed;
  uint last_id = 0;

 public slots:
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    shown.append({replaces, summary, body});
    return replaces ? replaces : ++last_id;
  }
  void CloseNotification(uint id) { closed.append(id); }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }

 signals:
  void NotificationClosed(uint id, uint reason);
};

class NoticesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<TApplication> application_;
  QTemporaryDir dir_;
  QProcess bus_;
  QString address_;
  FakeNotifications fake_;

  // The chat window in a room of its own, and a member without a window who joined it.
  struct TRoom {
    std::unique_ptr<TMainForm> window;
    std::unique_ptr<zv::net::session> other;
    void Say(const QString& line) {
      const auto record = zv::chat::MakeTextRecord(0, "x", ToCp1251(line));
      other->send(0, record);
    }
  };
  TRoom Room(const std::string& name) {
    TRoom room;
    room.window = std::make_unique<TMainForm>();
    room.window->DXPlay1->RunWizard = zv::testing::CreateRoom(name, "A");
    room.window->Button2Click();
    room.other = zv::net::session::create(zv::net::lan_provider_id, zv::testing::RoomOptions());
    const bool joined =
        room.other->join_room(zv::testing::Application(), room.window->DXPlay1->SessionInstance())
            .get()
            .code == zv::net::status::ok;
    const bool entered =
        joined && room.other->create_player(ToCp1251(QStringLiteral("Боб"))).get().code ==
                      zv::net::status::ok;
    [&] { QVERIFY2(entered, "the other member did not get in"); }();
    return room;
  }
  // Waits until the service has seen everything the window asked of it so far: a call on the
  // same connection comes after them.
  void AllAsked() {
    QDBusPendingCallWatcher after(QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities")));
    QTRY_VERIFY_WITH_TIMEOUT(after.isFinished(), kWait);
  }
  static inline const QString kServiceConnection = QStringLiteral("fake-notifications");
  QDBusConnection Service() { return QDBusConnection(kServiceConnection); }

 private slots:
  void initTestCase() {
    application_ = std::make_unique<TApplication>();
    QFile config(dir_.filePath("bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(kBusConfig);
    config.close();
    bus_.start(QStringLiteral("dbus-daemon"),
               {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
    QVERIFY2(bus_.waitForStarted(), "no dbus-daemon");
    while (!bus_.canReadLine() && bus_.waitForReadyRead(30000)) {
    }
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY2(!address_.isEmpty(), "the bus gave no address");
    // The windows find the session bus where the desktop's programs find it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    QDBusConnection service = QDBusConnection::connectToBus(address_, kServiceConnection);
    QVERIFY2(service.isConnected(), qPrintable(address_ + ": " + service.lastError().message()));
    QVERIFY(service.registerObject(
        kPath, &fake_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(service.registerService(kService));
    MyFace = 0;
    MyNick = "nick";
  }
  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus(kServiceConnection);
    bus_.kill();
    bus_.waitForFinished();
    application_.reset();
  }

  void linesOfOthersInTheBackgroundAreToldOfOneNoticeARoom() {
    TRoom room = Room("notices");
    TMainForm& a = *room.window;
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    // Shown, the window takes the focus (once the server has mapped it): that first, or it
    // could take the focus back after the user has turned to another program.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationActive, kWait);
    TWindowManager manager;
    manager.FocusElsewhere();  // the user turns to another program
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationInactive, kWait);
    room.Say(QStringLiteral("привет"));
    QTRY_VERIFY2_WITH_TIMEOUT(fake_.shown.size() == 1, qPrintable(Seen(a)), kWait);
    QCOMPARE(fake_.shown[0].summary, QStringLiteral("Боб"));
    QCOMPARE(fake_.shown[0].body, QStringLiteral("привет"));
    QCOMPARE(fake_.shown[0].replaces, 0u);
    QTRY_VERIFY_WITH_TIMEOUT(manager.Demanding(a), kWait);
    const uint standing = fake_.last_id;

    // Our own line tells of nothing; the other's next line replaces the standing notice, cut,
    // as plain text (the service said it takes no markup).
    Say(a, QStringLiteral("от меня"));
    const QString long_line = QStringLiteral("Привет <всем> & ") + QString(100, QChar(u'ж'));
    room.Say(long_line);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(a).last(), "Боб > " + long_line, kWait);
    QVERIFY(Lines(a).contains(QStringLiteral("A > от меня")));
    AllAsked();
    QCOMPARE(fake_.shown.size(), 2);
    QCOMPARE(fake_.shown[1].replaces, standing);
    QCOMPARE(fake_.shown[1].body, long_line.left(80) + QChar(u'…'));

    // In front: the standing notice is withdrawn, the taskbar calms, and lines tell of nothing.
    manager.Focus(a);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationActive, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(fake_.closed.contains(standing), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.Demanding(a), kWait);
    room.Say(QStringLiteral("ты здесь"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(a).last(), QStringLiteral("Боб > ты здесь"), kWait);
    AllAsked();
    QCOMPARE(fake_.shown.size(), 2);
    QVERIFY(!manager.Demanding(a));

    // In the background again: a new notice.
    manager.FocusElsewhere();
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationInactive, kWait);
    room.Say(QStringLiteral("ушёл"));
    QTRY_COMPARE_WITH_TIMEOUT(fake_.shown.size(), 3, kWait);
    QCOMPARE(fake_.shown[2].body, QStringLiteral("ушёл"));
    QCOMPARE(fake_.shown[2].replaces, 0u);
  }

  // The service closing a notice (the user dismissed it) reaches whoever showed it.
  void aNoticeClosedByTheServiceIsReported() {
    TDesktopNotifier notifier;
    std::uint32_t id = 0;
    notifier.Notify(0, QStringLiteral("Боб"), QStringLiteral("привет"),
                    [&id](std::uint32_t given) { id = given; });
    QTRY_VERIFY_WITH_TIMEOUT(id != 0, kWait);
    QSignalSpy closed(&notifier, &TDesktopNotifier::Closed);
    emit fake_.NotificationClosed(id, 2);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kWait);
    QCOMPARE(closed[0][0].value<std::uint32_t>(), id);
    fake_.shown.removeLast();
  }

  void withoutANotificationServiceNothingFails() {
    QVERIFY(Service().unregisterService(kService));
    TRoom room = Room("quiet");
    room.Say(QStringLiteral("никто не слышит"));
    room.Say(QStringLiteral("и это"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*room.window).last(), QStringLiteral("Боб > и это"), kWait);
    QVERIFY(Service().registerService(kService));
    QCOMPARE(fake_.shown.size(), 3);
  }
};

QTEST_MAIN(NoticesTest)
#include "Notices_test.moc"
