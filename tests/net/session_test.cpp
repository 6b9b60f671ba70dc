// Several session objects in one process, each with its I/O thread or all on one shared thread,
// on loopback.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/net/io_pool.h"

#include "platform/net/wire.h"
#include "tests/nats/message_server.h"
#include "tests/net/harness.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;

// A kind of room that the shared behaviours below run against.
struct room_kind {
  const char* name;
  guid provider;
  bool on_a_server;  // the rooms live on a message server of the test's own
  bool one_thread;   // every session of the test runs on one shared I/O thread
};

void PrintTo(const room_kind& k, std::ostream* os) { *os << k.name; }

std::vector<room_kind> room_kinds() {
  return {{"Lan", lan_provider_id, false, false},
          {"LanOnOneThread", lan_provider_id, false, true},
          {"MessageServer", server_provider_id, true, false}};
}

// What a room does for its owners, whichever provider holds it: each test runs once per kind.
class room_behaviour : public ::testing::TestWithParam<room_kind> {
 protected:
  void SetUp() override {
    if (GetParam().one_thread) pool_ = std::make_shared<io_pool>();
    if (!GetParam().on_a_server) return;
    if (!zv::testing::message_server::available()) GTEST_SKIP() << "nats-server is not installed";
    server_ = std::make_unique<zv::testing::message_server>();
  }
  venue here() const {
    auto opts = quick_options();
    opts.io = pool_;
    if (!server_) return venue{GetParam().provider, opts, std::nullopt};
    return venue{GetParam().provider, opts, server_->url()};
  }

 private:
  std::shared_ptr<io_pool> pool_;
  std::unique_ptr<zv::testing::message_server> server_;
};

#define ZV_EVERY_KIND_OF_ROOM(suite)                                        \
  class suite : public room_behaviour {};                                   \
  INSTANTIATE_TEST_SUITE_P(Kinds, suite, ::testing::ValuesIn(room_kinds()), \
                           [](const auto& info) { return std::string(info.param.name); })

ZV_EVERY_KIND_OF_ROOM(Search);
ZV_EVERY_KIND_OF_ROOM(Join);
ZV_EVERY_KIND_OF_ROOM(Players);
ZV_EVERY_KIND_OF_ROOM(Send);
ZV_EVERY_KIND_OF_ROOM(Leave);

std::vector<std::string> numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(Providers, LanThenAddressThenMessageServerWithFixedIdsAndNames) {
  auto& list = providers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, lan_provider_id);
  EXPECT_EQ(list[1].id, address_provider_id);
  EXPECT_EQ(list[2].id, server_provider_id);
  EXPECT_EQ(list[2].name, "Сервер сообщений по адресу");
  std::set<guid> ids;
  for (const auto& p : list) {
    EXPECT_FALSE(p.name.empty());
    EXPECT_NE(session::create(p.id), nullptr) << p.name;
    ids.insert(p.id);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(session::create(guid::random()), nullptr);
}

TEST_P(Search, FindsEveryOpenRoomOfTheApplicationAndNoOther) {
  member a{here()}, b{here()}, full{here()}, other{here()};
  a.host("Первая", "a");
  b.host("Вторая", "");
  full.host("Полная", "f", 1);
  create_room_params foreign;
  foreign.application = guid::random();
  foreign.name = "Чужая";
  foreign.ask = other.answer();
  ASSERT_EQ(other.s().create_room(foreign).get().code, status::ok);

  member searcher{here()};
  auto r = searcher.search();
  ASSERT_EQ(r.code, status::ok);
  std::map<std::string, room_info> by_name;
  for (auto& room : r.rooms) by_name[room.name] = room;
  EXPECT_EQ(by_name.size(), 2u);
  ASSERT_TRUE(by_name.count("Первая"));
  ASSERT_TRUE(by_name.count("Вторая"));
  EXPECT_EQ(by_name["Первая"].instance, instance_of(a));
  EXPECT_EQ(by_name["Первая"].players, 1u);
  EXPECT_EQ(by_name["Вторая"].players, 0u);
}

TEST_P(Search, EndsSoonAfterAnswersStopNotAtTheTimeout) {
  member a{here()};
  a.host("room", "a");
  member searcher{here()};
  auto start = std::chrono::steady_clock::now();
  auto r = searcher.search(20s);
  EXPECT_EQ(r.rooms.size(), 1u);
  // Far below the 20 s asked: the search ended on quiet, not on its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(AddressSearch, AsksFirstAndCancelEndsTheSearch) {
  member a, second;
  a.host("room", "a");
  second.host("second room", "s");
  member by_address(quick_options(), address_provider_id);
  int asked = 0;
  auto cancel = by_address.s().search(test_app, 0ms, [&] {
    ++asked;
    return std::optional<std::string>();
  });
  EXPECT_EQ(cancel.get().code, status::user_cancel);
  EXPECT_EQ(asked, 1);

  // Both rooms of the machine answer, though the kernel hands a datagram sent to one address
  // to only one of the sockets that share the port.
  auto found = by_address.s()
                   .search(test_app, 0ms, [] { return std::optional<std::string>("127.0.0.1"); })
                   .get();
  ASSERT_EQ(found.code, status::ok);
  ASSERT_EQ(found.rooms.size(), 2u);
  // A room it found can be joined by its instance alone.
  EXPECT_NE(by_address.join_as(found.rooms[0].instance, "b"), 0u);

  member lan_by_address(quick_options(), address_provider_id);
  auto empty =
      lan_by_address.s().search(test_app, 0ms, [] { return std::optional<std::string>(""); }).get();
  EXPECT_EQ(empty.rooms.size(), 2u) << "an empty answer searches the LAN";

  auto unknown = by_address.s().search(
      test_app, 0ms, [] { return std::optional<std::string>("no-such-host.invalid"); });
  EXPECT_EQ(unknown.get().code, status::not_found);
}

TEST_P(Join, SeesThePlayersPresentAndStaysInvisibleUntilItCreatesAPlayer) {
  member h{here()}, b{here()};
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");

  member probe{here()};
  auto r = probe.join(instance_of(h));
  ASSERT_EQ(r.code, status::ok);
  ASSERT_EQ(r.players.size(), 2u);
  EXPECT_EQ(r.players[0].id, hid);  // order of arrival
  EXPECT_EQ(r.players[0].name, "host");
  EXPECT_EQ(r.players[1].id, bid);
  EXPECT_EQ(probe.s().players().size(), 2u);
  EXPECT_EQ(probe.s().room()->name, "room");
  probe.s().close();
  EXPECT_FALSE(probe.s().room());

  // A marker sent afterwards shows that nothing about the probe came before it.
  b.send_text(hid, "marker");
  ASSERT_TRUE(h.wait_message(bid, "marker"));
  for (auto& e : h.seen) EXPECT_TRUE(e.what == type::player_added || e.what == type::message);
  EXPECT_EQ(h.seen.size(), 2u);  // b's arrival and its marker
}

TEST_P(Join, UnknownRoomAndFullRoomAreRefused) {
  member h{here()}, b{here()};
  h.host("small", "host", 2);
  b.join_as(instance_of(h), "b");
  member c{here()};
  EXPECT_EQ(c.join(instance_of(h)).code, status::room_full);
  EXPECT_EQ(c.join(guid::random()).code, status::not_found);
  auto rooms = c.search().rooms;
  EXPECT_TRUE(rooms.empty()) << "a full room is not offered";
}

TEST_P(Join, AFreshSessionJoinsARoomAnotherSessionFound) {
  member h{here()};
  h.host("room", "host");
  member searcher{here()}, joiner{here()};
  auto rooms = searcher.search().rooms;
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_NE(joiner.join_as(rooms[0].instance, "j"), 0u);
}

TEST_P(Players, IdsAreNonZeroAndUniqueAndEveryoneHearsOfEveryArrival) {
  member h{here()};
  auto hid = h.host("room", "host");
  std::vector<std::unique_ptr<member>> others;
  std::set<std::uint32_t> ids{hid};
  for (int i = 0; i < 5; ++i) {
    others.push_back(std::make_unique<member>(here()));
    ids.insert(others.back()->join_as(instance_of(h), std::string("p").append(std::to_string(i))));
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_FALSE(ids.count(0));
  auto hears_everyone = [&](member& m) {
    return m.wait([&](const std::vector<event>&) { return m.s().players().size() == 5; });
  };
  EXPECT_TRUE(hears_everyone(h));
  for (auto& m : others) EXPECT_TRUE(hears_everyone(*m));
}

TEST_P(Send, OrderedPerSenderToOneAndToAllButNeverBackToTheSender) {
  member h{here()}, b{here()}, c{here()};
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  auto cid = c.join_as(instance_of(h), "c");
  ASSERT_TRUE(b.wait_event(type::player_added, cid));
  auto lines = numbered("line ", 300);
  for (auto& l : lines) b.send_text(0, l);
  b.send_text(cid, "only c");
  ASSERT_TRUE(h.wait_message(bid, "line 299"));
  ASSERT_TRUE(c.wait_message(bid, "only c"));
  EXPECT_EQ(h.texts_from(bid), lines);
  auto at_c = c.texts_from(bid);
  ASSERT_EQ(at_c.size(), 301u);
  EXPECT_EQ(std::vector(at_c.begin(), at_c.end() - 1), lines);
  c.send_text(hid, "after");
  ASSERT_TRUE(h.wait_message(cid, "after"));
  EXPECT_TRUE(b.texts_from(bid).empty());
  EXPECT_EQ(h.texts_from(bid).size(), 300u) << "a private line reached someone else";
}

TEST_P(Send, ANewcomerHearsWhatIsSaidOnceItIsThereWithPrivateLinesInTheirPlace) {
  member h{here()}, b{here()};
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  h.send_text(0, "before c");
  h.send_text(bid, "to b before c");
  ASSERT_TRUE(b.wait_message(hid, "to b before c"));
  member c{here()};
  auto cid = c.join_as(instance_of(h), "c");
  ASSERT_TRUE(h.wait_event(type::player_added, cid));
  std::vector<std::string> at_b{"before c", "to b before c"}, at_c;
  for (int i = 0; i < 30; ++i) {
    const auto all = "all " + std::to_string(i), one = "one " + std::to_string(i);
    h.send_text(0, all);
    h.send_text(i % 3 ? cid : bid, one);
    at_b.push_back(all), at_c.push_back(all);
    (i % 3 ? at_c : at_b).push_back(one);
  }
  h.send_text(0, "end");
  at_b.push_back("end"), at_c.push_back("end");
  ASSERT_TRUE(b.wait_message(hid, "end"));
  ASSERT_TRUE(c.wait_message(hid, "end"));
  EXPECT_EQ(b.texts_from(hid), at_b);
  EXPECT_EQ(c.texts_from(hid), at_c) << "c heard what was said before it came, or lost its place";
}

// The owner closes while it holds part of a batch of lines: none of the old room's lines is handed
// out after close(), and the next room's lines come whole, from the start of the next batch.
TEST_P(Send, CloseWhileTheOwnerHoldsHalfABatchDropsItAndTheNextRoomsLinesComeWhole) {
  member h{here()}, b{here()};
  h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  for (auto& l : numbered("line ", 100)) b.send_text(0, l);
  std::optional<event> first;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(first && first->what == type::message) && std::chrono::steady_clock::now() < deadline)
    if (!(first = h.s().poll())) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(first && first->what == type::message);
  EXPECT_EQ(text_of(*first), "line 0");
  h.s().close();
  EXPECT_FALSE(h.s().poll()) << "an event of the room left was handed out after close()";

  member c{here()};
  h.host("again", "host");
  auto cid = c.join_as(instance_of(h), "c");
  c.send_text(0, "whole");
  ASSERT_TRUE(h.wait_message(cid, "whole"));
  EXPECT_EQ(h.texts_from(cid), std::vector<std::string>{"whole"});
}

TEST_P(Send, ToAMissingIdOrWithoutAPlayerDoesNothing) {
  member h{here()}, b{here()};
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  b.send_text(0x7FFFFFFF, "lost");
  b.send_text(hid, "kept");
  ASSERT_TRUE(h.wait_message(bid, "kept"));
  member probe{here()};
  ASSERT_EQ(probe.join(instance_of(h)).code, status::ok);
  probe.send_text(0, "from nobody");
  b.send_text(hid, "kept 2");
  ASSERT_TRUE(h.wait_message(bid, "kept 2"));
  for (auto& e : h.seen) EXPECT_NE(text_of(e), "from nobody");
  EXPECT_EQ(h.texts_from(bid).size(), 2u);
}

TEST_P(Send, ANewcomersArrivalComesBeforeItsFirstData) {
  member h{here()}, b{here()};
  h.host("room", "host");
  b.join_as(instance_of(h), "b");
  for (int round = 0; round < 5; ++round) {
    member c{here()};
    auto cid = c.join_as(instance_of(h), "c");
    c.send_text(0, "hello");  // at once, before anybody has connected to it
    for (auto* m : {&h, &b}) {
      ASSERT_TRUE(m->wait_message(cid, "hello"));
      auto added = std::find_if(m->seen.begin(), m->seen.end(), [&](auto& e) {
        return e.what == type::player_added && e.player == cid;
      });
      auto data = std::find_if(m->seen.begin(), m->seen.end(),
                               [&](auto& e) { return e.what == type::message && e.player == cid; });
      EXPECT_LT(added - m->seen.begin(), data - m->seen.begin());
    }
  }
}

TEST_P(Leave, OthersGetPlayerRemovedAndTheRosterShrinks) {
  member h{here()};
  h.host("room", "host");
  // Rounds, because the moment matters: the leaver's link to the newcomer is often still being
  // opened when it leaves, and either of the others may hear of the leave from another link than
  // the one that carries the last line.
  for (int round = 0; round < 10; ++round) {
    member b{here()}, c{here()};
    auto bid = b.join_as(instance_of(h), "b");
    auto cid = c.join_as(instance_of(h), "c");
    ASSERT_TRUE(b.wait_event(type::player_added, cid));
    b.send_text(0, "bye");
    b.s().close();
    for (auto* m : {&h, &c}) {
      const char* who = m == &h ? "the host" : "the newcomer";
      ASSERT_TRUE(m->wait_event(type::player_removed, bid)) << who;
      EXPECT_TRUE(m->texts_from(bid) == std::vector<std::string>{"bye"})
          << "the last line was lost at " << who;
      EXPECT_EQ(m->s().players().size(), 1u) << who;
    }
    // The session can open a room again after close.
    EXPECT_NE(b.join_as(instance_of(h), "b again"), 0u);
    b.s().close();
    c.s().close();
    ASSERT_TRUE(h.wait_event(type::player_removed, cid));
    ASSERT_TRUE(h.wait([&](auto&) { return h.s().players().empty(); }));
    h.seen.clear();
  }
}

TEST_P(Leave, WhatWasSentBeforeCloseArrivesWhileThePeerIsStillSending) {
  // A socket closed with bytes from its peer still unread is reset by the kernel, which throws
  // away what it had not sent yet: the leaver must end only its own direction, then wait. Ten
  // megabytes each way keep both I/O threads busy: a keep-alive deadline that a loaded machine
  // meets, so that only a lost record can fail the test.
  venue v = here();
  v.opts.keepalive_interval = std::chrono::milliseconds(500);
  v.opts.keepalive_timeout = std::chrono::milliseconds(3000);
  member h{v}, b{v};
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  const std::string padding(48 * 1024, 'x');
  const int count = 200;
  std::thread host_talks([&] {
    for (int i = 0; i < 2 * count; ++i) h.send_text(bid, padding);
  });
  for (int i = 0; i < count; ++i) b.send_text(hid, std::to_string(i) + padding);
  b.s().close();
  host_talks.join();
  ASSERT_TRUE(h.wait_event(type::player_removed, bid, 15000));
  const auto got = h.texts_from(bid);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(count)) << "the leaver's last records were lost";
  EXPECT_EQ(got.back(), std::to_string(count - 1) + padding);
}

std::size_t threads_of_this_process() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(SharedThread, SessionsFormARoomOnItAndOneGoingLeavesTheOthersWorking) {
  auto opts = quick_options();
  opts.io = std::make_shared<io_pool>();
  const auto before = threads_of_this_process();
  member h{opts};
  auto hid = h.host("room", "host");
  auto lines = numbered("line ", 200);
  {
    member b{opts}, c{opts};
    auto bid = b.join_as(instance_of(h), "b");
    auto cid = c.join_as(instance_of(h), "c");
    EXPECT_EQ(threads_of_this_process(), before) << "a session started a thread of its own";
    ASSERT_TRUE(b.wait_event(type::player_added, cid));
    for (auto& l : lines) b.send_text(0, l);
    for (auto& l : lines) h.send_text(bid, l);
    ASSERT_TRUE(h.wait_message(bid, "line 199"));
    ASSERT_TRUE(c.wait_message(bid, "line 199"));
    ASSERT_TRUE(b.wait_message(hid, "line 199"));
    EXPECT_EQ(h.texts_from(bid), lines);
    EXPECT_EQ(c.texts_from(bid), lines);
    EXPECT_EQ(b.texts_from(hid), lines);
    // b goes while c's line to it may still be on its way: the thread goes on for the others.
    c.send_text(bid, "late");
  }
  ASSERT_TRUE(h.wait([&](auto&) { return h.s().players().empty(); }, 10000));
  member d{opts};
  auto did = d.join_as(instance_of(h), "d");
  ASSERT_TRUE(h.wait_event(type::player_added, did));
  d.send_text(0, "after");
  h.send_text(did, "welcome");
  EXPECT_TRUE(h.wait_message(did, "after"));
  EXPECT_TRUE(d.wait_message(hid, "welcome"));
}

TEST(Migration, HostLeavesAndTheRoomGoesOnWithTheSameIdsAndInstance) {
  member h, b, c;
  auto hid = h.host("room", "host");
  auto room = instance_of(h);
  auto bid = b.join_as(room, "b");
  auto cid = c.join_as(room, "c");
  ASSERT_TRUE(b.wait_event(type::player_added, cid));

  auto lines = numbered("m", 200);
  std::thread sender([&] {
    for (auto& l : lines) c.send_text(bid, l);
  });
  h.s().close();
  sender.join();
  for (auto* m : {&b, &c}) {
    ASSERT_TRUE(m->wait_event(type::player_removed, hid));
    ASSERT_TRUE(m->wait_event(type::host_changed, bid))
        << "the earliest remaining player takes over";
    EXPECT_EQ(m->s().host(), bid);
    EXPECT_EQ(m->s().room()->instance, room);
  }
  EXPECT_EQ(b.s().own_player(), bid);
  EXPECT_EQ(c.s().own_player(), cid);
  ASSERT_TRUE(b.wait_message(cid, "m199"));
  EXPECT_EQ(b.texts_from(cid), lines) << "a line between survivors was lost in the migration";

  // Joinable at once (the directory still names the old host: the join looks again), then
  // found under the same instance and name; new ids collide with none.
  member d;
  auto did = d.join_as(room, "d");
  auto rooms = d.s().search(test_app, 0ms, {}).get().rooms;
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].instance, room);
  EXPECT_EQ(rooms[0].name, "room");
  EXPECT_EQ(rooms[0].players, 3u);
  EXPECT_TRUE(did != 0 && did != hid && did != bid && did != cid);
  ASSERT_TRUE(c.wait_event(type::player_added, did));
  d.send_text(0, "hi");
  EXPECT_TRUE(b.wait_message(did, "hi"));
  EXPECT_TRUE(c.wait_message(did, "hi"));
}

TEST(Migration, WithoutMigrationTheRoomEndsWithTheHost) {
  member h, b;
  create_room_params p;
  p.application = test_app;
  p.name = "room";
  p.migrate_host = false;
  ASSERT_EQ(h.s().create_room(p).get().code, status::ok);
  h.add_player("host");
  b.join_as(instance_of(h), "b");
  h.s().close();
  EXPECT_TRUE(b.wait_event(type::session_lost, 0));
  EXPECT_FALSE(b.s().room());
}

}  // namespace
}  // namespace zv::net::testing
