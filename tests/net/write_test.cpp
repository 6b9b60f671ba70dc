// What a member writes to a peer that takes its bytes slowly or breaks while they wait: a link
// writes to the socket at once and waits only when the kernel's buffer is full.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "platform/net/link.h"
#include "platform/net/wire.h"
#include "tests/net/harness.h"
#include "tests/net/stranger.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;
using asio::ip::tcp;

// Far more than the two kernels' buffers of a loopback connection hold (a few MiB each), and
// well under what a link queues before it gives a peer up (64 MiB).
constexpr std::uint32_t lines = 80'000;
constexpr std::size_t line_size = 288;

std::vector<std::uint8_t> numbered_line(std::uint32_t seq) {
  std::vector<std::uint8_t> line(line_size, 'x');
  std::memcpy(line.data(), &seq, sizeof seq);
  return line;
}

struct peer_case {
  const char* what;
  bool plain;  // links without TLS (a benchmark's rooms): the other branch of a link's write
};
const peer_case peers[] = {{"TLS", false}, {"plain links", true}};

options options_for(const peer_case& c) {
  auto opts = quick_options();
  opts.keepalive_timeout = 60s;  // the stranger pings nobody while the test holds it
  opts.plain_links = c.plain;
  return opts;
}

// A room of a host h and a member b, and a stranger who has become a player: the test holds its
// link to the host (s) and the mesh link that b opened to it (at_b).
struct room_with_a_raw_player {
  explicit room_with_a_raw_player(const peer_case& c) : h(options_for(c)), b(options_for(c)) {
    const auto opts = options_for(c);
    const auto key = c.plain ? std::nullopt : std::optional(open_site_key());
    hid = h.host("room", "host");
    bid = b.join_as(instance_of(h), "b");
    EXPECT_TRUE(h.wait_event(type::player_added, bid));
    s = std::make_unique<stranger>(host_endpoint(h, opts), key);
    tcp::acceptor mesh(s->io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    sid = become_player(*s, h, "raw", mesh);
    if (sid == 0) return;
    at_b = std::make_unique<stranger>(mesh, key);  // b connects to the newcomer, as told to
    EXPECT_TRUE(b.wait_event(type::player_added, sid));
  }

  // b says more to the stranger than the kernels hold, and the stranger reads none of it: waits
  // until the bytes in the stranger's kernel stop growing (b can write no more).
  void b_held_back() {
    for (std::uint32_t seq = 0; seq < lines; ++seq) b.s().send(sid, numbered_line(seq));
    int last = -1;
    auto since = std::chrono::steady_clock::now(), deadline = since + 60s;
    while (std::chrono::steady_clock::now() - since < 500ms &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      int now = 0;
      ::ioctl(at_b->Fd(), FIONREAD, &now);
      if (now != last) last = now, since = std::chrono::steady_clock::now();
    }
  }

  member h, b;
  std::uint32_t hid = 0, bid = 0, sid = 0;
  std::unique_ptr<stranger> s, at_b;
};

// b says more to a player than the kernels hold while that player reads nothing: b's link waits
// for room, and once the player reads, every line arrives whole and in order.
TEST(Writes, APeerThatTakesNothingForAWhileGetsEveryLineInOrderOnceItReads) {
  for (const auto& c : peers) {
    room_with_a_raw_player r(c);
    ASSERT_NE(r.sid, 0u) << c.what;
    r.b_held_back();
    std::uint32_t next = 0;
    while (next < lines) {
      auto f = r.at_b->Next(30s);
      ASSERT_TRUE(f) << c.what << ": the link ended or went quiet after " << next << " lines";
      auto* d = std::get_if<wire::data>(&*f);
      if (!d) continue;  // b's hello on the mesh link
      ASSERT_EQ(d->bytes, numbered_line(next)) << c.what << ": line " << next;
      ++next;
    }
    // And b's link goes on as before.
    r.b.send_text(r.sid, "after");
    auto f = r.at_b->Next(10s);
    ASSERT_TRUE(f && std::holds_alternative<wire::data>(*f)) << c.what;
    EXPECT_EQ(std::get<wire::data>(*f).bytes, std::vector<std::uint8_t>({'a', 'f', 't', 'e', 'r'}))
        << c.what;
  }
}

// The player's connection breaks (reset) while b's bytes wait for room in the kernel: b loses
// that link, and says its next line to the host as ever.
TEST(Writes, ALinkThatBreaksWhileItsWritesWaitLeavesTheRoomGoingOn) {
  for (const auto& c : peers) {
    room_with_a_raw_player r(c);
    ASSERT_NE(r.sid, 0u) << c.what;
    r.b_held_back();
    linger reset{1, 0};
    ::setsockopt(r.at_b->Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    r.at_b.reset();  // closed with a reset, b's unsent bytes unread
    r.b.send_text(r.hid, "still here");
    EXPECT_TRUE(r.h.wait_message(r.bid, "still here", 10000)) << c.what;
    EXPECT_EQ(r.h.count(type::player_removed, r.bid), 0u) << c.what;
  }
}

// A link with a write due at the end of the turn, when its thread stops before that turn ends (a
// session that goes with its own thread): dropping the queued write lets the link go with it.
TEST(Writes, ALinkWhoseTurnNeverEndsIsFreedWithItsThread) {
  std::weak_ptr<link> gone;
  {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket ours(io), theirs(io);
    ours.connect(listener.local_endpoint());
    listener.accept(theirs);
    auto writes = std::make_shared<turn_writes>(io.get_executor());
    auto l = std::make_shared<link>(std::move(ours), nullptr, false, nullptr, writes);
    l->start(
        {[](link&, wire::frame&) {}, [](link&, std::span<const std::uint8_t>) {}, [](link&) {}},
        {1s, 1s, 1s});
    l->send(wire::data{{'x'}});  // its write waits for the end of the turn
    l->close();
    gone = l;
  }  // the owner lets go of the link and its turn's writes; then the thread's queue goes unrun
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace zv::net::testing
