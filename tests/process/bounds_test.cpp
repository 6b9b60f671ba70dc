// What a stranger can make a zvenira-peer process hold or do, tried in the clear and by an
// insider who knows the site's entry password (it makes the links' TLS handshake): connections
// that join and never create a player, from one machine, cannot keep another machine's real
// joiner out; a fake room cannot aim a joiner's connections at a third address.
#include <asio.hpp>
#include <chrono>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/wire.h"
#include "tests/process/PeerFixture.h"
#include "tests/process/RawNet.h"

namespace zv::testing {
namespace {

namespace wire = net::wire;
using Peers = PeerFixture;

const auto kApplication = *net::guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");

std::string Bytes(const wire::frame& f) {
  std::vector<std::uint8_t> b;
  wire::encode(f, b);
  return {b.begin(), b.end()};
}

struct Attacker {
  const char* who;
  std::optional<net::site_key> key;
};
const Attacker kAttackers[] = {
    {"an outsider in the clear", std::nullopt},
    {"an insider with the site key", net::open_site_key()},
};

TEST_F(Peers, HelloOnlyConnectionsFromOneMachineDoNotKeepARealJoinerOut) {
  for (const auto& attacker : kAttackers) {
    SCOPED_TRACE(attacker.who);
    // The host runs with the descriptors an ordinary process gets.
    auto& host = Start({"create", "--room", attacker.who, "--name", "Хозяин", "--loopback-only"},
                       "", {"prlimit", "--nofile=1024", "--"});
    const auto open = host.Next(IsEvent("open"));
    ASSERT_TRUE(open);
    const auto ports = ListeningTcpPorts(host.Pid());
    ASSERT_EQ(ports.size(), 1u);

    wire::hello hello;
    hello.application = kApplication;
    hello.instance = *net::guid::parse((*open)["room"].Str());
    const auto ping = Bytes(wire::ping{});
    std::vector<HeldConnection> crowd;
    for (int i = 0; i < 1100; ++i)
      crowd.emplace_back(ports[0], Bytes(hello), 0x7F000002, attacker.key);
    EXPECT_EQ(crowd.front().Secured(), attacker.key.has_value()) << "the handshake";

    // The crowd keeps alive while a real member joins from another address.
    auto& joiner = Start({"join", "--room", attacker.who, "--name", "Гость"});
    std::optional<Json> joined;
    for (int round = 0; round < 100 && !joined; ++round) {
      for (auto& c : crowd) c.Write(ping);
      joined = joiner.Next(IsEvent("open"), std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(joined) << "the real joiner was kept out";
    EXPECT_TRUE(host.Next(IsEvent("add")));
    host.Kill();
    joiner.Kill();
  }
}

// A room faked by hand with the open site's key: it answers searches for its name as a host
// does, and tells the joiner that connects whatever it likes.
class FakeRoom {
 public:
  FakeRoom(std::uint16_t discovery_port, const std::string& name) {
    wire::answer answer{0, kApplication, net::guid::random(), acceptor_.local_endpoint().port(), 1,
                        0, name};
    responder_ =
        std::make_shared<net::responder>(io_, discovery_port, net::open_site_key(),
                                         [answer](const net::sealed::nonce&) { return answer; });
    responder_->start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeRoom() {
    io_.stop();
    thread_.join();
  }
  // The joiner's connection, the handshake made; nullptr when none comes.
  std::unique_ptr<RawLink> Accept() {
    const int fd = AcceptWithin(acceptor_.native_handle(), 10s);
    if (fd < 0) return nullptr;
    return std::make_unique<RawLink>(fd, net::open_site_key(), RawLink::Side::accepting);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::shared_ptr<net::responder> responder_;
  std::thread thread_;
};

// Connections that reach a listener within the time given.
std::size_t Arrivals(asio::ip::tcp::acceptor& listener, std::chrono::milliseconds during) {
  std::vector<std::unique_ptr<RawLink>> taken;
  const auto end = std::chrono::steady_clock::now() + during;
  for (auto left = during; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(
           end - std::chrono::steady_clock::now())) {
    const int fd = AcceptWithin(listener.native_handle(), left);
    if (fd >= 0) taken.push_back(std::make_unique<RawLink>(fd, std::nullopt));
  }
  return taken.size();
}

// The room's players all sit at a third address: a joiner would open a connection to that
// address for each of them.
TEST_F(Peers, AFakeRoomCannotAimAJoinerAtAThirdAddress) {
  for (bool in_welcome : {true, false}) {
    SCOPED_TRACE(in_welcome ? "the crowd in the welcome" : "the crowd added after the welcome");
    FakeRoom fake(port_, "Trap");
    asio::io_context io;
    asio::ip::tcp::acceptor victim(io, {asio::ip::address_v4(0x7F000003), 0});
    std::vector<wire::member> crowd;
    for (std::uint32_t i = 0; i < 2000; ++i)
      crowd.push_back({0x01000100 + i, 0x7F000003, victim.local_endpoint().port(), "x"});

    auto& joiner = Start({"join", "--room", "Trap", "--name", "Жертва"});
    const auto link = fake.Accept();
    ASSERT_TRUE(link && link->Secured()) << "the joiner did not come";
    const auto hello = link->Next(10s);
    ASSERT_TRUE(hello && std::holds_alternative<wire::hello>(*hello));
    std::vector<wire::member> roster{{0x01000001, 0, 5001, "host"}};
    if (in_welcome) roster.insert(roster.end(), crowd.begin(), crowd.end());
    link->Send(wire::welcome{"Trap", 0, 1, 0x01000001, wire::flag_migrate_host, roster});
    if (in_welcome) {
      EXPECT_EQ(joiner.Exit(20s), 1) << "the joiner took the room";
    } else {
      const auto asked = link->Next(10s);
      ASSERT_TRUE(asked && std::holds_alternative<wire::create_player>(*asked));
      std::vector<std::uint8_t> frames;
      wire::encode(wire::player_created{0x01000002, {}}, frames);
      for (auto& m : crowd) wire::encode(wire::player_added{m, 0x5EC12E7, false}, frames);
      link->Write(frames);
      EXPECT_TRUE(joiner.Next(IsEvent("open")));
    }
    EXPECT_LE(Arrivals(victim, 1500ms), in_welcome ? 0u : 64u)
        << "connections to the third address";
    joiner.Kill();
  }
}

}  // namespace
}  // namespace zv::testing
