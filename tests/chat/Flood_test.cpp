// The chat window while a member floods it: the window keeps turning its event loop (a timer
// fires on time, painting goes on) and an honest member's line still shows.
#include <QtTest>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include "access/Identity.h"
#include "chat/ChatMessage.h"
#include "chat/HistoryView.h"
#include "chat/Main.h"
#include "platform/net/discovery.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "session/DXPlay.h"
#include "tests/process/RawMember.h"
#include "tests/session/Rooms.h"

namespace {

std::unique_ptr<TMainForm> Member(std::function<void(TDXPlayForm&)> wizard) {
  auto f = std::make_unique<TMainForm>();
  f->DXPlay1->RunWizard = std::move(wizard);
  f->Button2Click();
  return f;
}

// The room's TCP port, as a search finds it.
std::uint16_t RoomPort(const TMainForm& host) {
  auto searcher = zv::net::session::create(zv::net::lan_provider_id, zv::testing::RoomOptions());
  searcher->search(zv::testing::Application(), std::chrono::milliseconds(0), {}).get();
  const auto endpoint = zv::net::remembered_room(host.DXPlay1->SessionInstance());
  return endpoint ? endpoint->port() : 0;
}

// Rows of the history from `from` on whose text is `text`.
bool HasRowFrom(const TMainForm& f, std::size_t& from, const QString& text) {
  const THistoryView* view = f.HistoryView();
  for (; from < view->History().Count(); ++from)
    if (view->RowText(from) == text) return true;
  return false;
}

}  // namespace

// Lines a member sends at full speed: many seconds of drawing for the window.
constexpr std::uint64_t kFlood = 40000;

class FloodTest : public QObject {
  Q_OBJECT
  TApplication* app_ = nullptr;
  QStringList errors_;
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    app_ = new TApplication();
    app_->Title = QStringLiteral("Звенира");
    app_->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    QVERIFY(dir_.isValid());
    QDir::setCurrent(dir_.path());
    MyFace = 1;
    MyNick = "nick";
  }
  void cleanupTestCase() { delete app_; }

  void windowStaysResponsiveWhileAMemberFloods() {
    auto window = Member(zv::testing::CreateRoom("flood", "Anna"));
    QVERIFY(window->DXPlay1->Opened());
    const std::uint16_t port = RoomPort(*window);
    QVERIFY(port != 0);
    // The flooder comes before the honest member, so that nobody waits for a mesh link from it.
    std::string why;
    auto flooder = zv::testing::RawMember::Join(port, zv::testing::Application(),
                                                window->DXPlay1->SessionInstance(), "flood", why);
    QVERIFY2(flooder, why.c_str());
    auto honest = Member(zv::testing::JoinRoom(*window->DXPlay1, "Vera"));
    QVERIFY(honest->DXPlay1->Opened());
    QTRY_COMPARE_WITH_TIMEOUT(window->DXPlay1->Players.size(), std::size_t(3), 10000);

    // A timer the window's loop must keep turning; its longest gap is what a user would feel.
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0, longest_gap = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longest_gap = std::max(longest_gap, clock.elapsed() - last_tick);
      last_tick = clock.elapsed();
      ++ticks;
    });

    // Far more lines than the window draws in a second, all at once.
    const auto record = zv::chat::MakeTextRecord(2, "flood", "flood");
    last_tick = clock.elapsed();
    ticker.start();
    flooder->Flood(std::vector<std::uint8_t>(record.begin(), record.end()), kFlood);
    std::size_t scanned = 0;
    QTRY_VERIFY_WITH_TIMEOUT(HasRowFrom(*window, scanned, "flood"), 10000);
    honest->Edit1->setText("honest");
    honest->Button1Click();
    QTRY_VERIFY_WITH_TIMEOUT(HasRowFrom(*window, scanned, "honest"), 120000);
    ticker.stop();
    longest_gap = std::max(longest_gap, clock.elapsed() - last_tick);
    qInfo(
        "flood of %llu lines: %zu lines shown after %lld ms; timer: %d ticks, longest gap %lld ms",
        static_cast<unsigned long long>(flooder->FramesSent()),
        window->HistoryView()->History().Count(), clock.elapsed(), ticks, longest_gap);
    QVERIFY(!flooder->Closed());
    QVERIFY2(longest_gap < 1000,
             qPrintable(QString("the loop stood still for %1 ms").arg(longest_gap)));
    QCOMPARE(errors_, QStringList());
  }
};

QTEST_MAIN(FloodTest)
#include "Flood_test.moc"
