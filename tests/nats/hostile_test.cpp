// Strangers on the message server: clients without the site key that hear every subject and
// publish anything anywhere, raw. The room goes on as if they were not there.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/nats/message_server.h"
#include "tests/nats/stranger.h"
#include "tests/net/harness.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;
using zv::testing::message_server;
using zv::testing::stranger;

class Strangers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!message_server::available()) GTEST_SKIP() << "nats-server is not installed";
    server_ = std::make_unique<message_server>();
  }
  venue here() const { return venue{server_provider_id, quick_options(), server_->url()}; }
  std::string url() const { return server_->url(); }

  // The key-value subject that created a player's entry, as the stranger heard it: the last
  // entry written in the bucket before the player's own id came back.
  static std::string entry_subject(stranger& s) {
    std::string last;
    for (const auto& h : s.all())
      if (h.subject.rfind("$KV.", 0) == 0 && h.operation.empty() && !h.data.empty())
        last = h.subject;
    return last;
  }

  // Nothing about b happens at h or b for a while, and lines still pass both ways.
  static void room_goes_on(member& h, std::uint32_t hid, member& b, std::uint32_t bid,
                           const std::string& tag) {
    EXPECT_FALSE(h.wait_event(type::player_removed, bid, 1500))
        << tag << ": a stranger removed a player";
    EXPECT_EQ(b.count(type::session_lost, 0), 0u) << tag << ": a stranger ended a player's room";
    b.send_text(hid, "after " + tag);
    EXPECT_TRUE(h.wait_message(bid, "after " + tag)) << tag;
    h.send_text(bid, "back " + tag);
    EXPECT_TRUE(b.wait_message(hid, "back " + tag)) << tag;
  }

  std::unique_ptr<message_server> server_;
};

TEST_F(Strangers, ABareDeleteMarkerOnAPlayersEntryRemovesNobody) {
  stranger s(url());
  member h{here()}, b{here()};
  const auto hid = h.host("room", "host");
  const auto bid = b.join_as(h.s().room()->instance, "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  const std::string key = entry_subject(s);
  ASSERT_FALSE(key.empty());

  s.delete_key(key);
  s.flush();
  room_goes_on(h, hid, b, bid, "a delete");

  // A newcomer still finds the player there: the entry was written again.
  member c{here()};
  const auto joined = c.join(h.s().room()->instance);
  ASSERT_EQ(joined.code, status::ok);
  ASSERT_EQ(joined.players.size(), 2u);
  EXPECT_EQ(joined.players[1].id, bid) << "the player kept its id";
}

TEST_F(Strangers, GarbageOnEverySubjectOfTheRoomIsIgnored) {
  stranger s(url());
  member h{here()}, b{here()};
  const auto hid = h.host("room", "host");
  const auto bid = b.join_as(h.s().room()->instance, "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  b.send_text(hid, "first");
  ASSERT_TRUE(h.wait_message(bid, "first"));

  // The stranger hears as slowly as the machine lets it: it has the room's subject, its beats
  // and the host's inbox before it sends anything back.
  for (const std::string end : {".all", ".beat"})
    ASSERT_TRUE(s.wait_for([&](const stranger::heard& h) {
      return h.subject.size() > end.size() && h.subject.ends_with(end);
    })) << end;
  ASSERT_TRUE(s.wait_for([](const stranger::heard& h) {
    return h.subject.rfind("zv1.", 0) == 0 && !h.subject.ends_with(".all") &&
           !h.subject.ends_with(".beat") && !h.subject.ends_with(".find");
  })) << "an inbox";
  // Whatever the stranger heard, sent again as it was, and bent.
  const auto heard = s.all();
  for (const auto& m : heard) {
    if (m.subject.rfind("_INBOX.", 0) == 0 || m.subject.rfind("$JS.", 0) == 0) continue;
    s.publish(m.subject, m.data, m.reply);
    auto bent = m.data;
    if (!bent.empty()) bent[bent.size() / 2] ^= 1;
    s.publish(m.subject, bent, m.reply.empty() ? "_INBOX.stranger" : m.reply);
    s.publish(m.subject, std::vector<std::uint8_t>(m.data.size() + 1, 0xEE));
    s.publish(m.subject, {});
  }
  // And moved onto every other subject of the room: a message opens only where it was sent.
  std::set<std::string> subjects;
  for (const auto& m : heard)
    if (m.subject.rfind("zv1.", 0) == 0) subjects.insert(m.subject);
  for (const auto& m : heard) {
    if (m.subject.rfind("_INBOX.", 0) == 0 || m.subject.rfind("$JS.", 0) == 0) continue;
    for (const auto& to : subjects)
      if (to != m.subject) s.publish(to, m.data);
  }
  s.flush();
  room_goes_on(h, hid, b, bid, "garbage");
  EXPECT_EQ(h.texts_from(bid), (std::vector<std::string>{"first", "after garbage"}))
      << "a record sent again by a stranger was delivered twice";

  member c{here()};
  const auto rooms = c.search().rooms;
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].players, 2u);
  const auto joined = c.join(rooms[0].instance);
  ASSERT_EQ(joined.code, status::ok);
  EXPECT_EQ(joined.players.size(), 2u);
}

}  // namespace
}  // namespace zv::net::testing
