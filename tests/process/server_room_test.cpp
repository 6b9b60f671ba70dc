// zvenira-peer processes in a room on a message server of the test's own: they meet, lines pass
// both ways, and however one goes (the leave command, the end of its input, SIGKILL) the other
// sees it go and stays alone in the room.
#include "tests/nats/message_server.h"
#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

class ServerPeers : public PeerFixture {
 protected:
  void SetUp() override {
    if (!message_server::available()) GTEST_SKIP() << "nats-server is not installed";
    server_ = std::make_unique<message_server>();
  }
  std::vector<std::string> OnServer() const {
    return {"--provider", "nats", "--address", server_->url()};
  }

  std::unique_ptr<message_server> server_;
};

TEST_F(ServerPeers, TwoPeersMeetTalkAndTheOneLeftSeesTheOtherGo) {
  enum class exit { leave_command, end_of_input, sigkill };
  const struct {
    const char* room;
    exit how;
  } ways[] = {
      {"Ушёл", exit::leave_command}, {"Молчит", exit::end_of_input}, {"Убит", exit::sigkill}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.room);
    auto a = Create("Алиса", way.room, OnServer());
    auto b = Join("Борис", way.room, OnServer());
    ASSERT_NE(a.id, 0);
    ASSERT_NE(b.id, 0);
    ASSERT_NE(a.id, b.id);
    ASSERT_TRUE(a->Next(IsEventId("add", b.id)));

    a->Send("say Привет, Борис");
    EXPECT_TRUE(b->Next(IsMessageText("Привет, Борис")));
    b->Send("say Здравствуй, Алиса");
    EXPECT_TRUE(a->Next(IsMessageText("Здравствуй, Алиса")));

    switch (way.how) {
      case exit::leave_command: b->Send("leave"); break;
      case exit::end_of_input: b->CloseInput(); break;
      case exit::sigkill: b->Kill(); break;
    }
    ExpectGoneAndAlone(a, b, "Борис", way.how != exit::sigkill);
    if (::testing::Test::HasFatalFailure()) return;
    a->Send("leave");
    EXPECT_EQ(a->Exit(), 0);
  }
}

}  // namespace
}  // namespace zv::testing
