// Every byte from the network is untrusted: strangers speaking raw bytes to a room.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/engine.h"
#include "platform/net/sealed.h"
#include "platform/net/wire.h"
#include "tests/net/harness.h"
#include "tests/net/stranger.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;
using asio::ip::tcp;

TEST(BadInput, AConnectionThatSaysNothingIsDropped) {
  member h;
  h.host("room", "host");
  stranger s(host_endpoint(h));
  EXPECT_TRUE(s.ClosedWithin(5000ms));
}

TEST(BadInput, ForeignOrBrokenHellosAreRefusedAndTheRoomGoesOn) {
  member h;
  auto hid = h.host("room", "host");
  auto ep = host_endpoint(h);
  stranger probe(ep);
  auto good = join_hello(h);
  auto version = good, app = good, instance = good, magic = good;
  version.version = 99;
  app.application = guid::random();
  instance.instance = guid::random();
  magic.magic = 0x12345678;
  struct {
    const char* what;
    wire::hello hello;
    std::optional<wire::refuse_reason> answer;  // nullopt: dropped without a word
  } cases[] = {
      {"unknown protocol version", version, wire::refuse_reason::refused},
      {"other application", app, wire::refuse_reason::refused},
      {"other room", instance, wire::refuse_reason::not_found},
      {"wrong magic", magic, std::nullopt},
  };
  for (auto& c : cases) {
    stranger s(ep);
    s.Send(c.hello);
    auto f = s.Next();
    if (c.answer) {
      ASSERT_TRUE(f) << c.what;
      ASSERT_TRUE(std::holds_alternative<wire::refuse>(*f)) << c.what;
      EXPECT_EQ(std::get<wire::refuse>(*f).reason, *c.answer) << c.what;
    } else {
      EXPECT_FALSE(f) << c.what;
    }
    EXPECT_TRUE(s.ClosedWithin(3000ms)) << c.what;
  }
  std::vector<std::vector<std::uint8_t>> garbage = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0x01},                 // a length past the limit
      {0x01, 0x00, 0x00, 0x00, 0xEE},                 // an unknown frame type
      {0x01, 0x00, 0x00, 0x00, 0x08, 'd', 'a', 't'},  // data before any hello
  };
  for (auto& g : garbage) {
    stranger s(ep);
    s.Write(g);
    EXPECT_TRUE(s.ClosedWithin(3000ms));
  }
  // Garbage on the discovery port, too.
  asio::io_context io;
  asio::ip::udp::socket udp(io, asio::ip::udp::v4());
  asio::ip::udp::endpoint discovery(asio::ip::address_v4::loopback(),
                                    quick_options().discovery_port);
  for (auto& g : garbage) udp.send_to(asio::buffer(g), discovery);
  auto fake_answer =
      sealed::seal(subkey{}, wire::datagram_kind::answer,
                   wire::encode(wire::answer{0, test_app, guid::random(), 9, 0, 0, "fake"}));
  udp.send_to(asio::buffer(fake_answer), discovery);

  member b;
  auto bid = b.join_as(instance_of(h), "b");
  b.send_text(hid, "still here");
  EXPECT_TRUE(h.wait_message(bid, "still here"));
}

TEST(BadInput, NobodyPassesForAnotherPlayer) {
  member h, b;
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));

  // A stranger joins, reads the roster with everybody's mesh port, and claims to be the host's
  // player towards b.
  stranger s(host_endpoint(h));
  s.Send(join_hello(h));
  auto w = s.Next();
  ASSERT_TRUE(w && std::holds_alternative<wire::welcome>(*w));
  auto roster = std::get<wire::welcome>(*w).roster;
  auto at_b = std::find_if(roster.begin(), roster.end(), [&](auto& m) { return m.id == bid; });
  ASSERT_NE(at_b, roster.end());
  for (std::uint32_t claimed : {hid, bid, 0x7F000001u}) {
    stranger liar(tcp::endpoint(asio::ip::address_v4::loopback(), at_b->port));
    auto hello = join_hello(h);
    hello.kind = wire::hello_kind::peer;
    hello.player = claimed;
    hello.token = 0x5EC12E7;
    liar.Send(hello);
    liar.Send(wire::data{{'f', 'a', 'k', 'e'}});
    EXPECT_TRUE(liar.ClosedWithin(3000ms)) << claimed;
  }
  h.send_text(bid, "real");
  ASSERT_TRUE(b.wait_message(hid, "real"));
  for (auto& e : b.seen) EXPECT_NE(text_of(e), "fake");
}

std::vector<std::uint8_t> header(std::uint32_t length, wire::frame_type type) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(type)};
}

// A hundred strangers each announce a frame of a mebibyte and send a few bytes of it: the host
// makes room only for what arrives (and refuses a hello that could never be so long at once), so
// its links' read buffers do not grow by a hundred mebibytes while it holds them.
TEST(BadInput, AnAnnouncedLengthAllocatesNothingAheadOfTheBytes) {
  auto opts = quick_options();
  opts.connect_timeout = 3000ms;  // strangers are held this long
  member h(opts);
  h.host("room", "host");
  auto& host = dynamic_cast<engine&>(h.s());
  auto ep = host_endpoint(h);
  auto data = header(1 << 20, wire::frame_type::data);
  data.resize(data.size() + 100, 'x');
  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"a hello announced at 1 MiB", header(1 << 20, wire::frame_type::hello)},
      {"data announced at 1 MiB before any hello", data},
  };
  for (auto& c : cases) {
    std::vector<std::unique_ptr<stranger>> crowd;
    for (int i = 0; i < 100; ++i) {
      crowd.push_back(std::make_unique<stranger>(ep));
      crowd.back()->Write(c.bytes);
    }
    // The most the buffers held until the host has let every one of them go.
    std::size_t peak = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(crowd.begin(), crowd.end(), [](auto& s) { return s->ClosedNow(); })) {
      peak = std::max(peak, host.read_buffer_bytes());
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(peak, 100u * (64u << 10)) << c.what << ": less than 64 KiB a connection";
  }
  member b(opts);
  auto bid = b.join_as(instance_of(h), "b");
  b.send_text(0, "still here");
  EXPECT_TRUE(h.wait_message(bid, "still here"));
}

// A report that a link to a player is lost removes nobody by itself: a stranger without a player
// is not heard at all, and a player's word alone only has the pair link again.
TEST(BadInput, AReportOfALostLinkRemovesNobody) {
  for (bool with_player : {false, true}) {
    member h, b;
    auto hid = h.host("room", "host");
    auto bid = b.join_as(instance_of(h), "b");
    ASSERT_TRUE(h.wait_event(type::player_added, bid));
    stranger s(host_endpoint(h));
    tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    if (with_player) {
      ASSERT_NE(become_player(s, h, "liar", mesh), 0u);  // b's link to it is taken by the kernel
    } else {
      s.Send(join_hello(h));
      ASSERT_TRUE(s.Next());  // welcome
    }
    s.Send(wire::link_lost{bid});
    s.Send(wire::link_lost{hid});
    // The host handles a link's frames in order: what it answers next shows what it made of them.
    if (!with_player) s.Send(wire::create_player{"marker"});
    std::optional<wire::frame> answer;
    do answer = s.Next();
    while (answer && std::holds_alternative<wire::player_added>(*answer));
    ASSERT_TRUE(answer) << with_player;
    if (with_player) {
      ASSERT_TRUE(std::holds_alternative<wire::relink>(*answer))
          << "the pair is told to link again";
      EXPECT_EQ(std::get<wire::relink>(*answer).player, bid);
    } else {
      ASSERT_TRUE(std::holds_alternative<wire::player_created>(*answer));
    }
    h.wait([](auto&) { return false; }, 100);
    EXPECT_EQ(h.count(type::player_removed, bid), 0u) << with_player;
    h.send_text(bid, "still here");
    EXPECT_TRUE(b.wait_message(hid, "still here")) << with_player;
    EXPECT_EQ(b.count(type::session_lost, 0), 0u) << with_player;
  }
}

// A player announces itself as the new host to another player, outside any migration.
TEST(BadInput, AHostChangeFromAnyoneButTheChosenSuccessorIsIgnored) {
  member h, b;
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));

  stranger s(host_endpoint(h));
  tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto sid = become_player(s, h, "usurper", mesh);
  ASSERT_NE(sid, 0u);
  stranger at_b(mesh);  // b connects to the newcomer, as the host told it to
  ASSERT_TRUE(b.wait_event(type::player_added, sid));

  std::vector<std::uint8_t> bytes;
  wire::encode(wire::host_changed{2, sid, {sid, bid}}, bytes);
  wire::encode(wire::data{{'a', 'f', 't', 'e', 'r'}}, bytes);  // b reads a link in order
  at_b.Write(bytes);
  ASSERT_TRUE(b.wait_message(sid, "after"));
  EXPECT_EQ(b.s().host(), hid);
  EXPECT_EQ(b.count(type::host_changed, sid), 0u);
  h.send_text(bid, "from the real host");
  EXPECT_TRUE(b.wait_message(hid, "from the real host"));
  EXPECT_EQ(h.count(type::player_removed, bid), 0u);
}

// A fake host on a raw socket: it reads what the joiner says and answers whatever it likes.
// A room's host played by hand, behind TLS with the tests' key (an insider).
struct fake_host {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::unique_ptr<stranger> joiner;

  void accept() { joiner = std::make_unique<stranger>(acceptor); }
  wire::frame next() {
    auto f = joiner->Next(5000ms);
    if (!f) throw std::runtime_error("the joiner closed or said nothing");
    return *f;
  }
  void send(const std::vector<wire::frame>& frames) {
    std::vector<std::uint8_t> b;
    for (auto& f : frames) wire::encode(f, b);
    joiner->Write(b);
  }
};

// Connections that reach a listener within the time given.
std::size_t arrivals(tcp::acceptor& listener, std::chrono::milliseconds during) {
  listener.non_blocking(true);
  std::vector<tcp::socket> taken;
  auto end = std::chrono::steady_clock::now() + during;
  while (std::chrono::steady_clock::now() < end) {
    tcp::socket s(listener.get_executor());
    asio::error_code ec;
    listener.accept(s, ec);
    if (!ec)
      taken.push_back(std::move(s));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return taken.size();
}

// A fake room whose players all sit at a third address would have a joiner open a connection
// to that address for each of them.
TEST(BadInput, AFakeRoomCannotAimAJoinerAtAThirdAddress) {
  const std::uint32_t third = 0x7F000003;
  for (bool in_welcome : {true, false}) {
    fake_host fake;
    tcp::acceptor victim(fake.io, tcp::endpoint(asio::ip::address_v4(third), 0));
    auto port = victim.local_endpoint().port();
    std::vector<wire::member> crowd;
    for (std::uint32_t i = 0; i < 2000; ++i) crowd.push_back({0x01000100 + i, third, port, "x"});
    auto room = guid::random();
    remember_room(room, fake.acceptor.local_endpoint());
    member j;
    auto joined = j.s().join_room(test_app, room);
    fake.accept();
    ASSERT_TRUE(std::holds_alternative<wire::hello>(fake.next()));
    std::vector<wire::member> roster{{0x01000001, 0, 5001, "host"}};
    if (in_welcome) roster.insert(roster.end(), crowd.begin(), crowd.end());
    fake.send({wire::welcome{"room", 0, 1, 0x01000001, wire::flag_migrate_host, roster}});
    if (in_welcome) {
      EXPECT_EQ(joined.get().code, status::refused);
    } else {
      ASSERT_EQ(joined.get().code, status::ok);
      auto created = j.s().create_player("victim");
      ASSERT_TRUE(std::holds_alternative<wire::create_player>(fake.next()));
      std::vector<wire::frame> frames{wire::player_created{0x01000002, {}}};
      for (auto& m : crowd) frames.push_back(wire::player_added{m, 0x5EC12E7, false});
      fake.send(frames);
      EXPECT_EQ(created.get().code, status::ok);
    }
    auto reached = arrivals(victim, std::chrono::milliseconds(1500));
    EXPECT_LE(reached, in_welcome ? 0u : 64u) << "connections to the third address";
  }
}

// A host of another site (or a copy of another version), reached by address or through a stale
// list, turns the joiner's key down in the handshake: the join ends at once and says why. A host
// that drops the connection in the handshake without a word is only busy, and is asked again.
TEST(BadInput, AHostOfAnotherSiteEndsTheJoinAtOnceWhileABusyOneIsAskedAgain) {
  const site_key another{{0x5E, 0xC0, 0x4D}};
  for (bool other_site : {true, false}) {
    fake_host fake;
    auto room = guid::random();
    remember_room(room, fake.acceptor.local_endpoint());
    member j;
    auto joined = j.s().join_room(test_app, room);
    const auto listener = fake.acceptor.native_handle();
    std::size_t connections = 0;
    // Until the join has ended, or been asked again (a busy host's first pause is under 200 ms).
    for (; connections < 3; ++connections) {
      auto fd = zv::testing::AcceptWithin(listener, 1000ms);
      if (fd < 0) break;
      if (other_site) {
        // The handshake fails here: our side finds that the joiner's key is not ours.
        zv::testing::RawLink turned_down(fd, another, zv::testing::RawLink::Side::accepting);
      } else {
        ::close(fd);
      }
    }
    if (other_site) {
      ASSERT_EQ(joined.wait_for(0s), std::future_status::ready) << "ended at once";
      EXPECT_EQ(joined.get().code, status::key_differs);
      EXPECT_EQ(connections, 1u) << "and never asked again";
    } else {
      EXPECT_NE(joined.wait_for(0s), std::future_status::ready) << "still asking";
      EXPECT_EQ(connections, 3u) << "a busy host is asked again";
    }
  }
}

TEST(KeepAlive, AMemberThatFallsSilentIsRemovedEverywhere) {
  member h, b;
  h.host("room", "host");
  b.join_as(instance_of(h), "b");

  stranger s(host_endpoint(h));
  // It accepts b's mesh link and then never says a word on it either.
  tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::any(), 0));
  auto sid = become_player(s, h, "silent", mesh);
  ASSERT_NE(sid, 0u);
  stranger held(mesh);  // b connects to the newcomer
  ASSERT_TRUE(b.wait_event(type::player_added, sid));

  // No pings from now on: the keep-alive (400 ms here) gives up on it.
  EXPECT_TRUE(h.wait_event(type::player_removed, sid));
  EXPECT_TRUE(b.wait_event(type::player_removed, sid));
}

// Asking a host where one stands (what a player cut off from its room does) tells a stranger no
// more than a welcome would, and changes nothing, whatever player it names.
TEST(BadInput, AskingWhereOneStandsChangesNothing) {
  member h, b;
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  for (std::uint32_t claimed : {bid, hid, 0x7F000001u, 0u}) {
    stranger s(host_endpoint(h));
    auto hello = join_hello(h);
    hello.kind = wire::hello_kind::check;
    hello.player = claimed;
    s.Send(hello);
    s.Send(wire::link_lost{bid});  // nothing but the answer follows on such a connection
    auto answer = s.Next();
    ASSERT_TRUE(answer && std::holds_alternative<wire::standing>(*answer)) << claimed;
    auto standing = std::get<wire::standing>(*answer);
    EXPECT_EQ(standing.host, hid);
    EXPECT_EQ(standing.players, 2u);
    EXPECT_EQ(standing.member, claimed == bid) << claimed;
    EXPECT_TRUE(s.ClosedWithin(3000ms)) << claimed;
  }
  h.send_text(bid, "still here");
  EXPECT_TRUE(b.wait_message(hid, "still here"));
  EXPECT_EQ(h.count(type::player_removed, bid), 0u);
  EXPECT_EQ(b.count(type::session_lost, 0), 0u);
}

// An insider of the site who was never a player in the room does what emptied rooms before: it
// answers the host's own look for other hosts of its room, sealed with the site's key, pointing
// at itself, and would answer a check with a later epoch and a hundred players. Its answer proves
// nothing (it lacks the room's secret), so nobody connects to it and the room of four stays one.
// ZV_INSIDER_SECONDS runs it longer by hand (the default is a few of the host's looks).
TEST(BadInput, AnInsiderOutsideTheRoomCannotDrawItAway) {
  member h, b, c, e;
  auto hid = h.host("room", "host");
  std::vector<std::pair<member*, std::uint32_t>> room{{&h, hid}};
  for (auto* m : {&b, &c, &e})
    room.emplace_back(m, m->join_as(instance_of(h), "m" + std::to_string(room.size())));
  for (auto& [m, id] : room)
    ASSERT_TRUE(m->wait([m = m](auto&) { return m->s().players().size() == 3; })) << id;
  const auto instance = instance_of(h);

  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::udp::socket discovery(io);
  discovery.open(asio::ip::udp::v4());
  discovery.set_option(asio::socket_base::reuse_address(true));
  discovery.bind({asio::ip::address_v4::any(), quick_options().discovery_port});
  const auto key = sealed::discovery_key(open_site_key());
  int looks = 0, connections = 0;
  const char* seconds = std::getenv("ZV_INSIDER_SECONDS");
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(seconds ? std::atoi(seconds) * 1000 : 1500);
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready[] = {{discovery.native_handle(), POLLIN, 0},
                      {listener.native_handle(), POLLIN, 0}};
    if (::poll(ready, 2, 50) <= 0) continue;
    if (ready[0].revents) {
      std::array<std::uint8_t, 2048> bytes;
      asio::ip::udp::endpoint from;
      auto n = discovery.receive_from(asio::buffer(bytes), from);
      auto probe = sealed::open_probe(key, std::span(bytes.data(), n), sealed::now_seconds());
      if (probe && probe->probe.instance == instance) {
        ++looks;
        wire::answer fake{sealed::now_seconds(),
                          test_app,
                          instance,
                          listener.local_endpoint().port(),
                          100,
                          0,
                          "room",
                          0x09000001,
                          {}};
        discovery.send_to(asio::buffer(sealed::seal_answer(key, fake, probe->used)), from);
      }
    }
    if (ready[1].revents) {
      ++connections;
      stranger asked(listener);
      if (auto hello = asked.Next(); hello && std::holds_alternative<wire::hello>(*hello))
        asked.Send(wire::standing{9, 0x09000001, 100, false});
    }
  }
  RecordProperty("looks_answered_by_the_insider", looks);
  EXPECT_GT(looks, 0) << "the host never looked: the test shows nothing";
  EXPECT_EQ(connections, 0) << "nobody dials the insider";
  h.send_text(0, "still one room");
  for (auto* m : {&b, &c, &e}) EXPECT_TRUE(m->wait_message(hid, "still one room"));
  for (auto& [m, id] : room) {
    EXPECT_EQ(m->count(type::session_lost, 0), 0u) << id;
    EXPECT_EQ(m->count(type::player_removed, hid), 0u) << id;
    EXPECT_EQ(m->s().players().size(), 3u) << id;
  }
}

// A player's last line and the end of its connection reach the host together: the host reads
// the line and sees the end, though no later bytes come to say so. (The player's silence would
// end it too, but only after a keep-alive timeout made long here.)
TEST(BadInput, ALastLineAndTheEndThatComeTogetherAreBothSeen) {
  auto opts = quick_options();
  opts.keepalive_interval = 10s;
  opts.keepalive_timeout = 60s;
  member h{opts};
  h.host("room", "host");
  stranger s(host_endpoint(h, opts));
  tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto sid = become_player(s, h, "brief", mesh);
  ASSERT_NE(sid, 0u);
  ASSERT_TRUE(h.wait_event(type::player_added, sid));
  // Corked, the line and the end leave in one segment.
  int on = 1;
  ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  ASSERT_TRUE(s.Send(wire::data{{'b', 'y', 'e'}}));
  ::shutdown(s.Fd(), SHUT_WR);
  EXPECT_TRUE(h.wait_message(sid, "bye", 10000));
  EXPECT_TRUE(h.wait_event(type::player_removed, sid, 10000)) << "the end of the link was missed";
}

// A stranger's flood of data frames, written from a thread of its own until told to stop.
struct flood {
  std::function<bool(const std::vector<std::uint8_t>&)> write;  // false once the link is gone
  std::size_t frame_size;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> stop{false}, done{false};
  std::thread writer;

  void start() {
    writer = std::thread([this] {
      std::vector<std::uint8_t> payload(frame_size, 'x'), bytes;
      for (std::uint32_t seq = 0; !stop; ++seq) {
        std::memcpy(payload.data(), &seq, sizeof seq);
        bytes.clear();
        wire::encode_data(payload, bytes);
        if (!write(bytes)) break;
        ++sent;
      }
      done = true;
    });
  }
  // Waits until the flooder has made no progress for a second, or has sent `cap` frames.
  void until_held_back(std::size_t cap) {
    auto last = sent.load();
    auto since = std::chrono::steady_clock::now(), deadline = since + 60s;
    while (sent < cap && std::chrono::steady_clock::now() - since < 1s &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      if (sent != last) last = sent, since = std::chrono::steady_clock::now();
    }
  }
  void end(stranger& s) {
    stop = true;
    if (!writer.joinable()) return;
    if (!done) s.Shutdown();  // a test that failed early: unblock the write
    writer.join();
  }
};

std::uint32_t sequence_of(const event& e) {
  std::uint32_t seq = 0;
  if (e.data.size() >= sizeof seq) std::memcpy(&seq, e.data.data(), sizeof seq);
  return seq;
}

// A player floods another whose owner does not poll. The receiver stops reading the flooder
// once as many of its events wait as a link may have waiting, so TCP holds the flooder back and
// the receiver's memory stays bounded; a line from a third player sent during the flood comes at
// most that many events behind once the owner polls, and every flooded frame arrives, in order.
TEST(BadInput, AFloodingPlayerIsHeldBackByTcpNotByTheReceiversMemory) {
  struct {
    const char* what;
    bool over_mesh;  // false: to the host over the flooder's control link
    std::size_t frame_size;
  } cases[] = {
      {"small frames to the host", false, 1024},
      {"large frames to a member over a mesh link", true, 256 * 1024},
  };
  for (auto& c : cases) {
    auto opts = quick_options();
    opts.keepalive_timeout = 60s;  // the flooder says nothing on its other link meanwhile
    member h(opts), b(opts);
    auto hid = h.host("room", "host");
    auto bid = b.join_as(instance_of(h), "b");
    ASSERT_TRUE(h.wait_event(type::player_added, bid));
    stranger s(host_endpoint(h));
    tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto sid = become_player(s, h, "flood", mesh);
    ASSERT_NE(sid, 0u);
    stranger at_b(mesh);  // b connects to the newcomer, as the host told it to
    member& receiver = c.over_mesh ? b : h;
    member& third = c.over_mesh ? h : b;
    auto receiver_id = c.over_mesh ? bid : hid, third_id = c.over_mesh ? hid : bid;
    ASSERT_TRUE(receiver.wait_event(type::player_added, sid)) << c.what;

    stranger& flooder = c.over_mesh ? at_b : s;
    flood f{[&](const std::vector<std::uint8_t>& bytes) { return flooder.Write(bytes, 120s); },
            c.frame_size};
    f.start();
    third.send_text(receiver_id, "honest");
    const std::size_t cap = (48u << 20) / c.frame_size;  // far more than the two kernels hold
    f.until_held_back(cap);
    EXPECT_LT(f.sent.load(), cap) << c.what << ": the flooder was never held back";
    f.stop = true;
    bool all = receiver.wait(
        [&](const std::vector<event>&) {
          return f.done && receiver.count(type::message, sid) == f.sent &&
                 receiver.count(type::message, third_id) == 1;
        },
        60000);
    f.end(flooder);
    ASSERT_TRUE(all) << c.what << ": " << receiver.count(type::message, sid) << " of " << f.sent
                     << " frames";
    std::uint32_t next = 0;
    std::size_t before_honest = 0;
    bool honest_seen = false;
    for (auto& e : receiver.seen) {
      if (e.what != type::message) continue;
      if (e.player == third_id) honest_seen = true;
      if (e.player != sid) continue;
      EXPECT_EQ(sequence_of(e), next++) << c.what;
      if (!honest_seen) ++before_honest;
      if (HasFailure()) break;
    }
    EXPECT_LE(before_honest, 1024u) << c.what << ": flooded frames ahead of the honest line";
  }
}

// A mesh connection whose TLS handshake the far side breaks is a failed dial, tried again like a
// refused one: what was said to that player meanwhile waits, and comes over the next connection
// whole, rather than going down with the broken one.
TEST(BadInput, WhatIsSaidWhileAMeshHandshakeBreaksComesOverTheNextConnection) {
  struct {
    const char* what;
    std::vector<std::uint8_t> answer;  // what the far side says to the ClientHello, then closes
  } cases[] = {
      {"closed after the ClientHello", {}},
      {"bytes that are not TLS", std::vector<std::uint8_t>(64, 0x5A)},
  };
  for (auto& c : cases) {
    auto opts = quick_options();
    opts.keepalive_timeout = 60s;  // the newcomer says nothing on its control link meanwhile
    member h(opts), b(opts);
    h.host("room", "host");
    auto bid = b.join_as(instance_of(h), "b");
    ASSERT_TRUE(h.wait_event(type::player_added, bid)) << c.what;
    stranger s(host_endpoint(h));
    tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto sid = become_player(s, h, "newcomer", mesh);
    ASSERT_NE(sid, 0u) << c.what;
    ASSERT_TRUE(b.wait_event(type::player_added, sid)) << c.what;
    b.send_text(sid, "said while the handshake broke");
    {
      zv::testing::RawLink broken(zv::testing::AcceptWithin(mesh.native_handle(), 10s),
                                  std::nullopt);
      ASSERT_TRUE(broken.Connected()) << c.what << ": b never dialled the newcomer";
      ASSERT_TRUE(broken.ReadSome(std::chrono::steady_clock::now() + 5s)) << c.what;
      if (!c.answer.empty()) broken.Write(c.answer);
    }
    zv::testing::RawLink again(zv::testing::AcceptWithin(mesh.native_handle(), 10s),
                               open_site_key(), zv::testing::RawLink::Side::accepting);
    ASSERT_TRUE(again.Secured()) << c.what << ": b did not dial again";
    std::optional<wire::frame> f = again.Next(5s);
    while (f && !std::holds_alternative<wire::data>(*f)) f = again.Next(5s);
    ASSERT_TRUE(f) << c.what << ": the line never came";
    auto& bytes = std::get<wire::data>(*f).bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "said while the handshake broke") << c.what;
    EXPECT_EQ(h.count(type::player_removed, sid), 0u) << c.what;
  }
}

// An idle room pays for liveness per player, not per pair of players: while nobody speaks, a
// mesh link carries nothing after its hello and has no deadline, and the player stays as long as
// its link to the host carries its pings.
TEST(KeepAlive, AnIdleMeshLinkCarriesNothingAfterItsHelloAndStays) {
  member h, b;
  h.host("room", "host");
  b.join_as(instance_of(h), "b");
  stranger s(host_endpoint(h));
  tcp::acceptor mesh(s.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto sid = become_player(s, h, "idle", mesh);
  ASSERT_NE(sid, 0u);
  stranger at_b(mesh);  // b connects to the newcomer, as the host told it to
  ASSERT_TRUE(b.wait_event(type::player_added, sid));
  // Ten keep-alive intervals (100 ms here), pinging the host as a member does.
  for (int i = 0; i < 10; ++i) {
    s.Send(wire::ping{});
    std::this_thread::sleep_for(100ms);
  }
  while (at_b.ReadSome(std::chrono::steady_clock::now() + 200ms)) {
  }
  std::vector<wire::frame> frames;
  std::span<const std::uint8_t> rest(at_b.Received());
  for (wire::frame f; !rest.empty(); frames.push_back(f)) {
    auto used = wire::decode(rest, f);
    ASSERT_TRUE(used != 0 && used != wire::malformed);
    rest = rest.subspan(used);
  }
  ASSERT_EQ(frames.size(), 1u) << "pings on an idle mesh link";
  EXPECT_TRUE(std::holds_alternative<wire::hello>(frames[0]));
  EXPECT_FALSE(at_b.ClosedNow()) << "b gave up on an idle mesh link";
  EXPECT_EQ(b.count(type::player_removed, sid), 0u);
  EXPECT_EQ(h.count(type::player_removed, sid), 0u);
}

}  // namespace
}  // namespace zv::net::testing
