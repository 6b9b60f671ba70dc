// Somebody on the LAN without the site key, tried as one would with a script: cannot get past a
// link's handshake, so cannot join, pose as a player, inject a frame, or read what members say.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <thread>

#include "platform/net/discovery.h"
#include "tests/net/harness.h"
#include "tests/net/stranger.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using type = event::type;
using asio::ip::tcp;

// A TCP relay for one connection that keeps a copy of every byte in both directions: what a
// tap on the wire between two members would see. It passes at most `piece` bytes a write, so a
// small piece cuts the records of a TLS session anywhere.
class tap_relay {
 public:
  explicit tap_relay(const tcp::endpoint& target, std::size_t piece = 4096)
      : target_(target), piece_(piece) {
    thread_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { accept(); });
  }
  ~tap_relay() {
    asio::post(io_, [this] {
      asio::error_code ec;
      acceptor_.close(ec);
      near_.close(ec);
      far_.close(ec);
    });
    work_.reset();
    thread_.join();
  }
  tcp::endpoint endpoint() const { return {asio::ip::address_v4::loopback(), port_}; }
  std::string captured() {
    std::string out;
    asio::post(io_, [&] { out = captured_; });
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         out.empty() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);  // the relay's thread answers at once
    return out;
  }

 private:
  void accept() {
    acceptor_.async_accept(near_, [this](const asio::error_code& ec) {
      if (ec) return;
      far_.async_connect(target_, [this](const asio::error_code& ec) {
        if (ec) return;
        asio::error_code ignored;
        near_.set_option(tcp::no_delay(true), ignored);
        far_.set_option(tcp::no_delay(true), ignored);
        pump(near_, far_, near_buffer_);
        pump(far_, near_, far_buffer_);
      });
    });
  }
  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 4096>& buffer) {
    auto room = asio::buffer(buffer.data(), std::min(piece_, buffer.size()));
    from.async_read_some(
        room, [this, &from, &to, &buffer](const asio::error_code& ec, std::size_t n) {
          if (ec) {
            asio::error_code ignored;
            to.shutdown(tcp::socket::shutdown_send, ignored);
            return;
          }
          captured_.append(buffer.data(), n);
          asio::async_write(to, asio::buffer(buffer.data(), n),
                            [this, &from, &to, &buffer](const asio::error_code& ec, std::size_t) {
                              if (!ec) pump(from, to, buffer);
                            });
        });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  tcp::endpoint target_;
  std::size_t piece_;
  tcp::socket near_{io_}, far_{io_};
  std::array<char, 4096> near_buffer_{}, far_buffer_{};
  std::string captured_;
  std::thread thread_;
};

// The member's control link to the host runs through the tap; it carries the welcome (room name
// and roster), the announcements and the lines between the two players. Without TLS the tap sees
// them all, which shows that it would.
TEST(Outsider, ATapBetweenTwoMembersReadsNoLineNoNickAndNoRoomName) {
  const std::string secrets[] = {"RoomOfSecrets", "HostNick", "GuestNick", "a line to the guest",
                                 "a line back"};
  for (bool plain : {true, false}) {
    auto o = quick_options();
    o.plain_links = plain;
    member h(o), b(o);
    auto hid = h.host(secrets[0], secrets[1]);
    tap_relay tap(host_endpoint(h, o));
    remember_room(instance_of(h), tap.endpoint());
    auto bid = b.join_as(instance_of(h), secrets[2]);
    ASSERT_TRUE(h.wait_event(type::player_added, bid));
    h.send_text(bid, secrets[3]);
    b.send_text(hid, secrets[4]);
    ASSERT_TRUE(b.wait_message(hid, secrets[3]));
    ASSERT_TRUE(h.wait_message(bid, secrets[4]));
    auto wire = tap.captured();
    ASSERT_FALSE(wire.empty());
    for (auto& s : secrets)
      EXPECT_EQ(wire.find(s) != std::string::npos, plain) << s << (plain ? " unseen" : " seen");
  }
}

// The wire may cut a link's records anywhere and join them anyhow: lines of every size, from one
// byte to several records long, sent in a burst both ways through a relay that passes five bytes
// at a time (a record comes in many reads) or up to 4 KiB (a read holds the end of one record and
// the start of the next), arrive whole and in order, with TLS and without.
TEST(Transport, RecordsCutAnywhereOnTheWireArriveWholeAndInOrder) {
  const std::size_t sizes[] = {1, 288, 16 * 1024 + 1, 3, 70 * 1024, 288, 40 * 1024};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    lines.push_back(std::to_string(i) + std::string(sizes[i], static_cast<char>('a' + i)));
  for (bool plain : {false, true}) {
    for (std::size_t piece : {5, 4096}) {
      auto o = quick_options();
      o.plain_links = plain;
      member h(o), b(o);
      auto hid = h.host("room", "host");
      tap_relay tap(host_endpoint(h, o), piece);
      remember_room(instance_of(h), tap.endpoint());
      auto bid = b.join_as(instance_of(h), "guest");
      const auto what =
          std::string(plain ? "plain" : "TLS") + ", pieces of " + std::to_string(piece);
      ASSERT_TRUE(h.wait_event(type::player_added, bid)) << what;
      for (auto& line : lines) h.send_text(bid, line), b.send_text(hid, line);
      for (auto [to, from] : {std::pair{&b, hid}, std::pair{&h, bid}}) {
        EXPECT_TRUE(to->wait(
            [&](const std::vector<event>&) { return to->texts_from(from).size() >= lines.size(); },
            30000))
            << what;
        EXPECT_EQ(to->texts_from(from), lines) << what;
      }
    }
  }
}

// The host's port and a member's mesh port, tried by an outsider: another site's key, a copy of
// another version, a TLS client with no key, and a join hello in the clear. Each connection is
// closed without a frame of the room, and the room goes on as before.
TEST(Outsider, NoHandshakeNoFrameNoEffect) {
  member h, b;
  auto hid = h.host("room", "host");
  auto bid = b.join_as(instance_of(h), "b");
  ASSERT_TRUE(h.wait_event(type::player_added, bid));
  auto host = host_endpoint(h);
  stranger insider(host);
  auto hello = join_hello(h);
  insider.Send(hello);
  auto w = insider.Next();
  ASSERT_TRUE(w && std::holds_alternative<wire::welcome>(*w));
  auto roster = std::get<wire::welcome>(*w).roster;
  auto at_b = std::find_if(roster.begin(), roster.end(), [&](auto& m) { return m.id == bid; });
  ASSERT_NE(at_b, roster.end());
  tcp::endpoint mesh(asio::ip::address_v4::loopback(), at_b->port);

  struct {
    const char* who;
    std::optional<site_key> key;
    std::uint16_t version;
  } cases[] = {
      {"another site's key", derive_site_key("ANOTHER"), wire::version},
      {"another version", open_site_key(), wire::version + 1},
      {"bytes in the clear", std::nullopt, wire::version},
  };
  for (auto& target : {host, mesh}) {
    for (auto& c : cases) {
      stranger s(target, c.key, c.version);
      EXPECT_FALSE(s.Secured()) << c.who;
      s.Send(hello);
      s.Send(wire::data{{'f', 'a', 'k', 'e'}});
      EXPECT_FALSE(s.Next(500ms)) << c.who;
      EXPECT_TRUE(s.ClosedWithin(3000ms)) << c.who;
    }
  }
  h.send_text(bid, "real");
  ASSERT_TRUE(b.wait_message(hid, "real"));
  for (auto& e : b.seen) EXPECT_NE(text_of(e), "fake");
  EXPECT_EQ(h.s().players().size(), 1u);
  EXPECT_EQ(b.s().players().size(), 1u);
}

// A handshake kept alive one byte at a time still ends when the handshake time runs out.
TEST(Outsider, AHandshakeTrickledByteByByteEndsInTime) {
  member h;
  h.host("room", "host");
  stranger s(host_endpoint(h), std::nullopt);
  // A TLS record header that announces a 256-byte handshake record, then a byte at a time.
  s.Write(std::vector<std::uint8_t>{0x16, 0x03, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFC});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    s.Write(std::vector<std::uint8_t>{0x03});
    closed = s.ClosedWithin(200ms);
  }
  EXPECT_TRUE(closed);  // the handshake time is 1 s here
}

}  // namespace
}  // namespace zv::net::testing
