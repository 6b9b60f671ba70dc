// The panel's disconnect order in a real room: to a headless peer in another process, which
// leaves because the order is signed by the password of its own administration file, and to
// the panel's own entry, which the own copy receives at once and obeys.
#include <QApplication>
#include <QtTest>

#include "access/Adm.h"
#include "access/AdminOrder.h"
#include "platform/text/cp1251.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "session/Greeting.h"
#include "session/Room.h"
#include "tests/access/Folder.h"
#include "tests/access/Keys.h"
#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

const std::string kPassword = "админ";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

class AdmRoom : public PeerFixture {
 protected:
  // Made here and destroyed in TearDownTestSuite: a QApplication left to static destruction
  // outlives Qt's own statics and crashes the exit.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "access_adm_room_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    application_ = new TApplication;
  }
  static void TearDownTestSuite() {
    delete application_;
    delete app_;
  }
  static inline QApplication* app_ = nullptr;
  static inline TApplication* application_ = nullptr;

  void SetUp() override {
    folder_.Write("PasAdm.pwf", access::MakeAdminFile(text::utf8_to_cp1251(kPassword)));
    play_.Options.discovery_port = port_;
    play_.Options.loopback_only = true;
    play_.Options.keepalive_interval = std::chrono::milliseconds(200);
    play_.Options.keepalive_timeout = std::chrono::milliseconds(1500);
    const net::options options = play_.Options;
    // The connection wizard's result, filled in without a screen: a room created here.
    play_.RunWizard = [options](TDXPlayForm& w) {
      auto s = net::session::create(net::lan_provider_id, options);
      net::create_room_params params;
      params.application = zv::session::ApplicationGuid();
      params.name = text::utf8_to_cp1251("Комната");
      if (s->create_room(params).get().code != net::status::ok) return;
      w.Connection = std::move(s);
      w.SessionName = params.name;
      w.PlayerName = text::utf8_to_cp1251("Админ");
      w.Tag = 1;
    };
    // The chat window's rule for a received order, as this copy applies it.
    play_.OnMessage = [](TDXPlay* sender, TDXPlayPlayer*, const void* data, int size) {
      std::span<const std::uint8_t> block(static_cast<const std::uint8_t*>(data), size);
      if (zv::session::OrderIsGenuine(block, sender->SessionInstance(), sender->OwnPlayer->ID))
        sender->Close();
    };
    play_.Open();
    ASSERT_TRUE(play_.Opened());
    panel_.Session = &play_;
    panel_.Show();
    Type(panel_.Edit1, QString::fromStdString(kPassword));
    QTest::mouseClick(panel_.Button1, Qt::LeftButton);
    ASSERT_TRUE(panel_.Unlocked());
  }

  void Choose(int row) {
    QListWidget* list = panel_.ListBox1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }

  TTestFolder folder_;  // holds ./PasAdm.pwf, and the peer's copy of it
  TDXPlay play_;
  TFAdm panel_;
};

TEST_F(AdmRoom, PeerObeysASignedOrderAndTheOwnEntryLeaves) {
  auto peer = Join("Борис", "Комната", {}, folder_.Dir().string());
  ASSERT_TRUE(WaitUntil([&] { return play_.Players.size() == 2; }));
  QTest::mouseClick(panel_.Button1, Qt::LeftButton);  // the alternation: nothing
  QTest::mouseClick(panel_.Button1, Qt::LeftButton);  // refresh, the peer listed second
  ASSERT_EQ(panel_.ListBox1->count(), 2);
  Choose(1);
  EXPECT_EQ(panel_.Label2->text().toLongLong(), peer.id);

  QTest::mouseClick(panel_.Button3, Qt::LeftButton);
  EXPECT_TRUE(peer->Next(IsEvent("left"), 15s));
  EXPECT_EQ(peer->Exit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return play_.Players.size() == 1; }));

  QTest::mouseClick(panel_.Button1, Qt::LeftButton);
  QTest::mouseClick(panel_.Button1, Qt::LeftButton);
  ASSERT_EQ(panel_.ListBox1->count(), 1);
  Choose(0);
  QTest::mouseClick(panel_.Button3, Qt::LeftButton);
  EXPECT_FALSE(play_.Opened());  // left inside the send
  EXPECT_EQ(panel_.ListBox1->count(), 0);
}

// A member whose name carries control bytes (a bell, an escape sequence, a line break) is listed
// with them made visible, as the chat window shows such names: nothing in a name moves the pen.
TEST_F(AdmRoom, ControlBytesInANameAreListedVisibly) {
  Join("\x07\x1b[2J\nЗло", "Комната");
  ASSERT_TRUE(WaitUntil([&] { return play_.Players.size() == 2; }));
  QTest::mouseClick(panel_.Button1, Qt::LeftButton);
  QTest::mouseClick(panel_.Button1, Qt::LeftButton);
  ASSERT_EQ(panel_.ListBox1->count(), 2);
  EXPECT_EQ(panel_.ListBox1->item(1)->text(), QStringLiteral("\u2407\u241b[2J\u240aЗло"));
}

}  // namespace
}  // namespace zv::testing
