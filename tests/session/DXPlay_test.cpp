// The session component: the order and nesting of its events in real rooms, Close from inside
// a handler, and what it does with data it must not deliver.
#include <QtTest>

#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "tests/session/FakeSession.h"
#include "tests/session/Rooms.h"

using zv::testing::Ids;

namespace {

// Records every event of one component as a line of text.
struct Recorder {
  TDXPlay play;
  QStringList log;
  bool in_add = false;

  explicit Recorder() {
    play.OnOpen = [this](TDXPlay* s) { log << QStringLiteral("open %1").arg(s->Players.size()); };
    play.OnAddPlayer = [this](TDXPlay* s, TDXPlayPlayer* p) {
      log << QStringLiteral("add %1").arg(p->ID);
      if (p == s->OwnPlayer) {
        in_add = true;
        const std::uint8_t ping[4] = {9, 0, 0, 0};
        s->SendData(p->ID, ping, 4);
        in_add = false;
      }
    };
    play.OnDeletePlayer = [this](TDXPlay* s, TDXPlayPlayer* p) {
      const auto ids = Ids(*s);
      const bool listed = std::count(ids.begin(), ids.end(), p->ID) == 1;
      log << QStringLiteral("delete %1 %2").arg(p->ID).arg(listed ? "listed" : "gone");
    };
    play.OnMessage = [this](TDXPlay*, TDXPlayPlayer* from, const void* data, int size) {
      log << QStringLiteral("message %1 %2 %3%4")
                 .arg(from->ID)
                 .arg(size)
                 .arg(static_cast<const std::uint8_t*>(data)[0])
                 .arg(in_add ? " inside" : "");
    };
  }
  std::uint32_t Own() const { return play.OwnPlayer ? play.OwnPlayer->ID : 0; }
};

// Counts the queued calls (a posted Drain is one) that reach an object.
class PostedCalls : public QObject {
 public:
  PostedCalls(QObject& target, int& count) : target_(target), count_(count) {
    target_.installEventFilter(this);
  }
  ~PostedCalls() override { target_.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MetaCall) ++count_;
    return false;
  }

 private:
  QObject& target_;
  int& count_;
};

void OpenFake(TDXPlay& play, zv::testing::FakeSession*& fake) {
  auto owned = std::make_unique<zv::testing::FakeSession>();
  fake = owned.get();
  auto handover = std::make_shared<std::unique_ptr<zv::testing::FakeSession>>(std::move(owned));
  play.RunWizard = [handover](TDXPlayForm& w) {
    w.Connection = std::move(*handover);
    w.SessionName = "\xCA\xEE\xEC\xED\xE0\xF2\xE0";  // "Комната"
    w.PlayerName = "me";
    w.Tag = 1;
  };
}

}  // namespace

class DXPlayTest : public QObject {
  Q_OBJECT
  TApplication* app_ = nullptr;
  QStringList errors_;

 private slots:
  void initTestCase() {
    app_ = new TApplication();
    app_->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
  }
  void cleanupTestCase() { delete app_; }
  void init() { errors_.clear(); }

  void eventsComeInOrderAndNest() {
    Recorder a, b, c;
    a.play.RunWizard = zv::testing::CreateRoom("order", "A");
    a.play.Open();
    // Open returns after OnOpen, then OnAddPlayer for the own player, whose send to the own ID
    // was delivered inside the call.
    const auto own_a = QString::number(a.Own());
    QCOMPARE(a.log, QStringList({"open 1", "add " + own_a, "message " + own_a + " 4 9 inside"}));

    b.play.RunWizard = zv::testing::JoinRoom(a.play, "B");
    b.play.Open();
    QCOMPARE(Ids(b.play), std::vector<std::uint32_t>({b.Own(), a.Own()}));
    QCOMPARE(b.log.first(), QStringLiteral("open 2"));
    QVERIFY(!b.play.Players[0]->IsRemote && b.play.Players[1]->IsRemote);
    QCOMPARE(QString::fromStdString(b.play.Players[1]->Name), QStringLiteral("A"));
    QTRY_VERIFY_WITH_TIMEOUT(a.log.contains("add " + QString::number(b.Own())), 5000);

    c.play.RunWizard = zv::testing::JoinRoom(a.play, "C");
    c.play.Open();
    // Own first, then those present in their order of arrival.
    QCOMPARE(Ids(c.play), std::vector<std::uint32_t>({c.Own(), a.Own(), b.Own()}));
    QTRY_COMPARE_WITH_TIMEOUT(Ids(a.play), std::vector<std::uint32_t>({a.Own(), b.Own(), c.Own()}),
                              5000);

    const auto id_b = b.Own();
    b.play.Close();
    QVERIFY(b.play.Players.empty() && b.play.OwnPlayer == nullptr);
    // The leaver is still listed during the event, and gone afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(a.log.contains(QStringLiteral("delete %1 listed").arg(id_b)), 5000);
    QCOMPARE(Ids(a.play), std::vector<std::uint32_t>({a.Own(), c.Own()}));
    QVERIFY(!b.log.join(' ').contains("delete"));  // no events of one's own leaving
  }

  void closeInsideOnMessageEndsTheRoomsEvents() {
    Recorder a, b;
    a.play.RunWizard = zv::testing::CreateRoom("close inside", "A");
    a.play.Open();
    b.play.RunWizard = zv::testing::JoinRoom(a.play, "B");
    b.play.Open();
    QTRY_COMPARE_WITH_TIMEOUT(a.play.Players.size(), std::size_t(2), 5000);
    int delivered = 0;
    b.play.OnMessage = [&](TDXPlay* s, TDXPlayPlayer* from, const void*, int) {
      ++delivered;
      s->Close();
      QCOMPARE(from->Name, std::string("A"));  // the sender stays readable after Close
    };
    const std::uint8_t block[288] = {};
    for (int i = 0; i < 3; ++i) a.play.SendData(b.Own(), block, 288);
    QTRY_COMPARE_WITH_TIMEOUT(a.play.Players.size(), std::size_t(1), 5000);
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 1);
    QVERIFY(!b.play.Opened());
  }

  void dataFromNoPlayerIsAnErrorAndNotDelivered() {
    TDXPlay play;
    zv::testing::FakeSession* fake = nullptr;
    OpenFake(play, fake);
    fake->present = {{5, "five"}};
    std::vector<std::pair<std::uint32_t, int>> delivered;
    play.OnMessage = [&](TDXPlay*, TDXPlayPlayer* from, const void*, int size) {
      delivered.emplace_back(from->ID, size);
    };
    play.Open();
    fake->Queue(zv::testing::Message(99, std::vector<std::uint8_t>(288)));
    fake->Queue(zv::testing::Message(5, std::vector<std::uint8_t>(3)));  // under 4: dropped
    fake->Queue(zv::testing::Message(5, std::vector<std::uint8_t>(288)));
    QTRY_COMPARE(errors_, QStringList({"The player of specified ID is not found."}));
    // The messages behind the faulty one are handled in the next round.
    QTRY_COMPARE(delivered, (std::vector<std::pair<std::uint32_t, int>>{{5, 288}}));
  }

  void lostSessionClosesWithoutEvents() {
    TDXPlay play;
    zv::testing::FakeSession* fake = nullptr;
    OpenFake(play, fake);
    fake->present = {{5, "five"}};
    int events = 0;
    play.OnDeletePlayer = [&](TDXPlay*, TDXPlayPlayer*) { ++events; };
    play.OnMessage = [&](TDXPlay*, TDXPlayPlayer*, const void*, int) { ++events; };
    play.Open();
    zv::net::event lost;
    lost.what = zv::net::event::type::session_lost;
    fake->Queue(lost);
    fake->Queue(zv::testing::Message(5, std::vector<std::uint8_t>(288)));
    QTRY_VERIFY(!play.Opened());
    QCoreApplication::processEvents();
    QCOMPARE(events, 0);
    QVERIFY(play.Players.empty());
  }

  // A room that had split comes back whole: the own player goes on under its new id, the players
  // of the old side go, and those of the room joined arrive; a line sent then carries the new id.
  void rejoinedRoomGoesOnUnderTheNewId() {
    TDXPlay play;
    zv::testing::FakeSession* fake = nullptr;
    OpenFake(play, fake);
    fake->present = {{5, "five"}};
    std::vector<std::string> seen;
    play.OnDeletePlayer = [&](TDXPlay*, TDXPlayPlayer* p) { seen.push_back("-" + p->Name); };
    play.OnAddPlayer = [&](TDXPlay*, TDXPlayPlayer* p) { seen.push_back("+" + p->Name); };
    std::uint32_t own_copy_from = 0;
    play.OnMessage = [&](TDXPlay*, TDXPlayPlayer* from, const void*, int) {
      own_copy_from = from->ID;
    };
    play.Open();
    seen.clear();
    fake->Queue({zv::net::event::type::player_removed, 5, "five", {}});
    fake->Queue({zv::net::event::type::rejoined, 0x02000003, "me", {}});
    fake->Queue({zv::net::event::type::player_added, 0x02000001, "x", {}});
    QTRY_COMPARE(seen, (std::vector<std::string>{"-five", "+x"}));
    QVERIFY(play.Opened());
    QCOMPARE(play.OwnPlayer->ID, std::uint32_t{0x02000003});
    const std::uint8_t line[4] = {1, 2, 3, 4};
    play.SendData(play.OwnPlayer->ID, line, sizeof line);
    QCOMPARE(own_copy_from, std::uint32_t{0x02000003});
    play.SendData(0x02000001, line, sizeof line);
    QCOMPARE(fake->sent.back().first, std::uint32_t{0x02000001});
  }

  void openFailures() {
    {  // a wizard ended without a room: the silent abort
      TDXPlay play;
      play.RunWizard = [](TDXPlayForm& w) { w.Tag = 0; };
      QVERIFY_THROWS_EXCEPTION(EAbort, play.Open());
      QVERIFY(!play.Opened());
    }
    {  // the own player cannot be created: closed again, the room named in the error
      TDXPlay play;
      zv::testing::FakeSession* fake = nullptr;
      OpenFake(play, fake);
      fake->create_player_result = zv::net::status::refused;
      bool opened_event = false;
      play.OnOpen = [&](TDXPlay*) { opened_event = true; };
      try {
        play.Open();
        QFAIL("Open succeeded");
      } catch (const EDXPlayError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Комната cannot be opened"));
      }
      QVERIFY(!play.Opened() && !opened_event);
    }
  }

  void floodIsTakenInSlicesWithTheLoopRunningBetween() {
    TDXPlay play;
    zv::testing::FakeSession* fake = nullptr;
    OpenFake(play, fake);
    fake->present = {{5, "five"}};
    play.Open();
    QCoreApplication::processEvents();

    // Counts the Drains posted to the component, and ticks between two turns of the loop.
    int posted = 0;
    PostedCalls counter(play, posted);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    std::vector<std::pair<std::uint32_t, int>> delivered;  // (sequence number, tick)
    play.OnMessage = [&](TDXPlay*, TDXPlayPlayer*, const void* data, int) {
      std::uint32_t n;
      std::memcpy(&n, data, 4);
      delivered.emplace_back(n, ticks);
    };

    constexpr std::uint32_t kFlood = 4000;
    for (std::uint32_t n = 0; n < kFlood; ++n) {
      std::vector<std::uint8_t> block(288);
      std::memcpy(block.data(), &n, 4);
      fake->Queue(zv::testing::Message(5, std::move(block)));
    }
    // Thousands of wake-ups, one Drain waiting.
    QCoreApplication::sendPostedEvents(&play, QEvent::MetaCall);
    QCOMPARE(posted, 1);
    QVERIFY(!delivered.empty() && delivered.size() < kFlood);

    ticker.start();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), std::size_t(kFlood), 20000);
    for (std::uint32_t n = 0; n < kFlood; ++n) QCOMPARE(delivered[n].first, n);
    // The loop turned while the queue was being taken, not only after it was empty.
    QVERIFY(delivered.back().second > delivered.front().second);
  }

  void closeOrLossInsideALongQueueEndsTheRoomsEvents() {
    for (const bool lost : {false, true}) {
      TDXPlay play;
      zv::testing::FakeSession* fake = nullptr;
      OpenFake(play, fake);
      fake->present = {{5, "five"}};
      int after_end = 0;
      bool ended = false;
      play.OnMessage = [&](TDXPlay* s, TDXPlayPlayer*, const void* data, int) {
        if (ended) ++after_end;
        if (static_cast<const std::uint8_t*>(data)[0] == 1) {
          if (!lost) s->Close();  // else the loss follows this record
          ended = true;
        }
      };
      play.Open();
      // The end comes well past the first slice, more records follow it.
      for (int n = 0; n < 3000; ++n) {
        std::vector<std::uint8_t> block(288);
        block[0] = n == 2000 ? 1 : 0;
        fake->Queue(zv::testing::Message(5, std::move(block)));
        if (n == 2000 && lost) {
          zv::net::event e;
          e.what = zv::net::event::type::session_lost;
          fake->Queue(e);
        }
      }
      QTRY_VERIFY_WITH_TIMEOUT(!play.Opened(), 20000);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(after_end, 0);
      QVERIFY(play.Players.empty());
    }
  }

  void sendDataRules() {
    TDXPlay play;
    const std::uint8_t block[4] = {};
    play.SendData(0, block, 2);  // no room: nothing, and no error
    zv::testing::FakeSession* fake = nullptr;
    OpenFake(play, fake);
    play.Open();
    try {
      play.SendData(0, block, 3);
      QFAIL("a 3-byte block was sent");
    } catch (const EDXPlayError& e) {
      QCOMPARE(e.Message(), QStringLiteral("The message form is illegal"));
    }
    play.SendData(0, block, 4);
    QCOMPARE(fake->sent, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 4}}));
  }
};

QTEST_MAIN(DXPlayTest)
#include "DXPlay_test.moc"
