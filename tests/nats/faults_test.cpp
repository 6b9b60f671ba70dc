// Faults between a room's members and its message server: a member that dies or is cut off from
// the server, a server of a cluster killed mid-conversation, a server stopped and started again.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <array>
#include <memory>
#include <cstdio>
#include <thread>

#include "tests/nats/message_server.h"
#include "tests/nats/wire_cutter.h"
#include "tests/net/harness.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;
using zv::testing::message_server;
using zv::testing::wire_cutter;

// Beats far apart enough that a member switching to another server of its cluster is not taken
// for dead, and close enough that a test waits seconds, not minutes.
options patient_options() {
  options o = quick_options();
  o.keepalive_interval = 250ms;
  o.keepalive_timeout = 2000ms;
  return o;
}

venue at(const std::string& servers, const options& o = quick_options()) {
  return venue{server_provider_id, o, servers};
}

// Joins the room the search at the member's own server finds (a join goes where the process last
// saw the room).
std::uint32_t search_and_join(member& m, const std::string& player) {
  const auto rooms = m.search().rooms;
  EXPECT_EQ(rooms.size(), 1u);
  return rooms.empty() ? 0 : m.join_as(rooms[0].instance, player);
}

bool knows(member& m, std::size_t others) {
  return m.wait([&](const std::vector<event>&) { return m.s().players().size() == others; }, 10000);
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!message_server::available()) GTEST_SKIP() << "nats-server is not installed";
  }
};

TEST_F(ServerFaults, AMemberThatDiesOrLosesTheServerIsRemovedEverywhereAndToldItLostTheRoom) {
  struct fault {
    const char* name;
    bool earliest;  // the victim is the room's first player, which watches the others
    bool freeze;    // its bytes stop (a dead computer), or its connections close (a lost server)
  };
  for (const fault f :
       {fault{"a late player freezes", false, true}, fault{"the first player freezes", true, true},
        fault{"a late player loses the server", false, false}}) {
    SCOPED_TRACE(f.name);
    message_server server;
    wire_cutter wire(server.port());
    member a{at(server.url())}, b{at(server.url())}, v{at(wire.url())};
    std::uint32_t vid, aid, bid;
    if (f.earliest) {
      vid = v.host("room", "v");
      aid = search_and_join(a, "a");
    } else {
      aid = a.host("room", "a");
      vid = search_and_join(v, "v");
    }
    bid = search_and_join(b, "b");
    ASSERT_TRUE(knows(a, 2) && knows(b, 2) && knows(v, 2));
    v.send_text(0, "still here");
    ASSERT_TRUE(a.wait_message(vid, "still here"));

    if (f.freeze)
      wire.freeze();
    else
      wire.cut();
    for (auto* m : {&a, &b}) {
      ASSERT_TRUE(m->wait_event(type::player_removed, vid, 10000));
      EXPECT_EQ(m->s().players().size(), 1u);
    }
    EXPECT_TRUE(v.wait_event(type::session_lost, 0, 10000)) << "the member cut off was not told";
    EXPECT_FALSE(v.s().room());
    a.send_text(bid, "after");
    EXPECT_TRUE(b.wait_message(aid, "after"));
    b.send_text(aid, "back");
    EXPECT_TRUE(a.wait_message(bid, "back"));

    // The room is still found, with the players it has.
    member c{at(server.url())};
    const auto rooms = c.search().rooms;
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].players, 2u);
  }
}

// Another client of this process that holds the client library's shared delivery threads (its
// handlers take their time), as thousands of records queued before a beat would. It subscribes
// more times than the library has delivery threads, so that every one of them gets a handler.
class busy_neighbour {
 public:
  explicit busy_neighbour(const std::string& url) {
    natsOptions* o = nullptr;
    natsOptions_Create(&o);
    natsOptions_SetURL(o, url.c_str());
    natsOptions_UseGlobalMessageDelivery(o, true);
    natsConnection_Connect(&nc_, o);
    natsOptions_Destroy(o);
    for (auto& sub : subs_) natsConnection_Subscribe(&sub, nc_, "busy", on_message, this);
    natsConnection_Flush(nc_);
  }
  ~busy_neighbour() {
    for (auto* sub : subs_) natsSubscription_Destroy(sub);
    natsConnection_Close(nc_);
    natsConnection_Destroy(nc_);
  }
  // The delivery threads are held from now for `how_long`.
  void hold(std::chrono::milliseconds how_long) {
    until_ = std::chrono::steady_clock::now() + how_long;
    natsConnection_PublishString(nc_, "busy", "x");
    natsConnection_Flush(nc_);
  }

 private:
  static void on_message(natsConnection*, natsSubscription*, natsMsg* m, void* self) {
    std::this_thread::sleep_until(static_cast<busy_neighbour*>(self)->until_);
    natsMsg_Destroy(m);
  }
  natsConnection* nc_ = nullptr;
  std::array<natsSubscription*, 32> subs_{};
  std::chrono::steady_clock::time_point until_{};
};

TEST_F(ServerFaults, SignsOfLifeCountWhenTheyArriveNotWhenTheQueueBeforeThemIsDone) {
  message_server server;
  member a{at(server.url())}, b{at(server.url())}, c{at(server.url())};
  const auto aid = a.host("room", "a");
  const auto bid = search_and_join(b, "b");
  const auto cid = search_and_join(c, "c");
  ASSERT_TRUE(knows(a, 2) && knows(b, 2) && knows(c, 2));

  // Every watcher of the room lives in this process: none of them gets a message for five
  // times the silence after which a player is removed.
  busy_neighbour busy(server.url());
  busy.hold(5 * quick_options().keepalive_timeout);
  b.send_text(0, "after the wait");
  ASSERT_TRUE(a.wait_message(bid, "after the wait", 10000));
  ASSERT_TRUE(c.wait_message(bid, "after the wait", 10000));
  for (const auto& [m, id] : {std::pair{&a, aid}, std::pair{&b, bid}, std::pair{&c, cid}}) {
    EXPECT_EQ(m->count(type::session_lost, 0), 0u) << id << " was told it lost the room";
    EXPECT_EQ(m->s().players().size(), 2u) << id << " lost a player that was alive";
  }
}

TEST_F(ServerFaults, AMemberWhoseLinesAreHeldUpOnTheirWayToTheServerIsNotTakenForDead) {
  const options o = patient_options();
  message_server server;
  wire_cutter wire(server.port());
  member a{at(server.url(), o)}, b{at(server.url(), o)}, v{at(wire.url(), o)};
  a.host("room", "a");
  const auto vid = search_and_join(v, "v");
  search_and_join(b, "b");
  ASSERT_TRUE(knows(a, 2) && knows(b, 2) && knows(v, 2));

  // v's first connection carries its lines (a server that reads it late, or a write buffer full
  // of records); its signs of life must not wait behind them. Held longer than the silence that
  // removes a member, shorter than the client's patience with its server.
  wire.hold_upstream(0);
  v.send_text(0, "held up");
  EXPECT_FALSE(a.wait_event(type::player_removed, vid, int(o.keepalive_timeout.count()) * 3 / 2))
      << "v was taken for dead";
  wire.release();
  for (auto* m : {&a, &b}) {
    EXPECT_TRUE(m->wait_message(vid, "held up", 10000));
    EXPECT_EQ(m->count(type::player_removed, vid), 0u);
  }
  EXPECT_EQ(v.count(type::session_lost, 0), 0u);
  EXPECT_EQ(v.s().players().size(), 2u);
}

TEST_F(ServerFaults, ASessionThatEndsMidConversationLeavesTheOthersOfItsProcessTheirConnection) {
  // a, b and c live in this process and share its connections to the server; b ends while c's
  // lines to everybody still come in for it.
  message_server server;
  member a{at(server.url())}, c{at(server.url())};
  auto b = std::make_unique<member>(at(server.url()));
  a.host("room", "a");
  search_and_join(*b, "b");
  const auto cid = search_and_join(c, "c");
  ASSERT_TRUE(knows(a, 2) && knows(*b, 2) && knows(c, 2));

  const auto lines = numbered("line ", 200);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == lines.size() / 2) b.reset();
    c.send_text(0, lines[i]);
  }
  ASSERT_TRUE(a.wait_message(cid, lines.back(), 10000));
  EXPECT_EQ(a.texts_from(cid), lines) << "a line lost, or out of order";
  member d{at(server.url())};
  const auto did = search_and_join(d, "d");
  d.send_text(0, "after");
  EXPECT_TRUE(a.wait_message(did, "after", 10000));
  EXPECT_TRUE(c.wait_message(did, "after", 10000));
}

TEST_F(ServerFaults, AWatcherThatHearsNothingFromTheServerRemovesNobodyButItself) {
  message_server server;
  wire_cutter wire(server.port());
  // v is the room's first player, so it watches the others; what it sends still gets through.
  member v{at(wire.url())}, a{at(server.url())}, b{at(server.url())};
  const auto vid = v.host("room", "v");
  const auto aid = search_and_join(a, "a");
  const auto bid = search_and_join(b, "b");
  ASSERT_TRUE(knows(v, 2) && knows(a, 2) && knows(b, 2));

  wire.stall_downstream();
  EXPECT_TRUE(v.wait_event(type::session_lost, 0, 10000)) << "v was not told";
  for (auto* m : {&a, &b}) ASSERT_TRUE(m->wait_event(type::player_removed, vid, 10000));
  for (const auto& [m, id] : {std::pair{&a, aid}, std::pair{&b, bid}}) {
    EXPECT_EQ(m->count(type::session_lost, 0), 0u) << id << " was removed by a deaf watcher";
    EXPECT_EQ(m->s().players().size(), 1u) << id;
  }
  a.send_text(bid, "still here");
  EXPECT_TRUE(b.wait_message(aid, "still here"));
}

TEST_F(ServerFaults, AServerOfAClusterKilledMidConversationLosesNoLineBetweenMembers) {
  auto servers = message_server::cluster(3);
  // Each member starts at another server of the cluster and knows the others.
  const auto from = [&](std::size_t first) {
    std::string list;
    for (std::size_t i = 0; i < servers.size(); ++i)
      list.append(i ? "," : "").append(servers[(first + i) % servers.size()]->url());
    return list;
  };
  member h{at(from(0), patient_options())}, b{at(from(1), patient_options())},
      c{at(from(2), patient_options())};
  const auto hid = h.host("room", "h");
  const auto bid = search_and_join(b, "b");
  const auto cid = search_and_join(c, "c");
  ASSERT_TRUE(knows(h, 2) && knows(b, 2) && knows(c, 2));

  const int count = 300;
  const auto lines = numbered("line ", count);
  std::vector<std::thread> talkers;
  for (auto* m : {&h, &b, &c})
    talkers.emplace_back([m, &lines] {
      for (const auto& l : lines) {
        m->s().send(0, std::span(reinterpret_cast<const std::uint8_t*>(l.data()), l.size()));
        std::this_thread::sleep_for(3ms);  // a conversation, not a burst over before the kill
      }
    });
  // Mid-conversation: the server of the room's first player goes.
  ASSERT_TRUE(b.wait_message(hid, "line 60", 20000));
  servers[0]->kill();
  for (auto& t : talkers) t.join();

  const std::pair<member*, std::uint32_t> all[] = {{&h, hid}, {&b, bid}, {&c, cid}};
  for (const auto& [to, to_id] : all)
    for (const auto& [from_member, from_id] : all) {
      if (to == from_member) continue;
      EXPECT_TRUE(to->wait_message(from_id, "line " + std::to_string(count - 1), 20000))
          << to_id << " did not hear the end from " << from_id;
      EXPECT_EQ(to->texts_from(from_id), lines) << "lines from " << from_id << " to " << to_id;
    }
  for (const auto& [m, id] : all) {
    EXPECT_EQ(m->count(type::session_lost, 0), 0u) << id << " lost the room";
    for (const auto& [other, other_id] : all)
      EXPECT_EQ(m->count(type::player_removed, other_id), 0u);
  }
}

TEST_F(ServerFaults, AServerStoppedAndStartedAgainLeavesNoSilentHalfRoom) {
  struct outage {
    const char* name;
    bool wait_for_loss;  // the server comes back only after every member was told it lost the room
  };
  for (const outage o : {outage{"a restart at once", false}, outage{"a long outage", true}}) {
    SCOPED_TRACE(o.name);
    message_server server;
    member h{at(server.url(), patient_options())}, b{at(server.url(), patient_options())},
        c{at(server.url(), patient_options())};
    const auto hid = h.host("room", "h");
    const auto bid = search_and_join(b, "b");
    const auto cid = search_and_join(c, "c");
    ASSERT_TRUE(knows(h, 2) && knows(b, 2) && knows(c, 2));

    server.stop();
    if (o.wait_for_loss) {
      for (auto* m : {&h, &b, &c}) ASSERT_TRUE(m->wait_event(type::session_lost, 0, 15000));
    }
    server.start();

    // Every member either was told it lost the room, or is in it with every other member that
    // was not, and their lines pass.
    const std::pair<member*, std::uint32_t> all[] = {{&h, hid}, {&b, bid}, {&c, cid}};
    std::vector<std::pair<member*, std::uint32_t>> staying;
    for (const auto& [m, id] : all) {
      // Given time to notice either way: a member still in the room after this long resumed it.
      m->wait(
          [&](const std::vector<event>& seen) {
            return std::any_of(seen.begin(), seen.end(),
                               [](const event& e) { return e.what == type::session_lost; });
          },
          4000);
      if (m->count(type::session_lost, 0) == 0) staying.push_back({m, id});
    }
    std::printf("%s: %zu of 3 members resumed the room\n", o.name, staying.size());
    if (o.wait_for_loss) {
      EXPECT_TRUE(staying.empty());
    }
    for (const auto& [m, id] : staying) {
      EXPECT_TRUE(knows(*m, staying.size() - 1))
          << id << " lists players that are gone, or misses some";
      for (const auto& [other, other_id] : staying) {
        if (other == m) continue;
        const std::string text = "resumed " + std::to_string(id);
        m->send_text(other_id, text);
        EXPECT_TRUE(other->wait_message(id, text, 10000)) << id << " to " << other_id;
      }
    }

    // The server is usable again: a room is made and found there.
    member d{at(server.url())}, e{at(server.url())};
    d.host("again", "d");
    const auto rooms = e.search().rooms;
    EXPECT_TRUE(std::any_of(rooms.begin(), rooms.end(),
                            [](const room_info& r) { return r.name == "again"; }));
  }
}

}  // namespace
}  // namespace zv::net::testing
