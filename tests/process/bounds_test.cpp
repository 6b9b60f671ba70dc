// What a stranger can make a zvenira-peer process hold: connections that join and never create
// a player, from one machine, cannot keep another machine's real joiner out.
#include <chrono>
#include <thread>

#include "platform/net/wire.h"
#include "tests/process/PeerFixture.h"
#include "tests/process/RawNet.h"

namespace zv::testing {
namespace {

using Peers = PeerFixture;

std::string Bytes(const net::wire::frame& f) {
  std::vector<std::uint8_t> b;
  net::wire::encode(f, b);
  return {b.begin(), b.end()};
}

TEST_F(Peers, HelloOnlyConnectionsFromOneMachineDoNotKeepARealJoinerOut) {
  // The host runs with the descriptors an ordinary process gets.
  auto& host = Start({"create", "--room", "Комната", "--name", "Хозяин", "--loopback-only"}, "",
                     {"prlimit", "--nofile=1024", "--"});
  const auto open = host.Next(IsEvent("open"));
  ASSERT_TRUE(open);
  const auto ports = ListeningTcpPorts(host.Pid());
  ASSERT_EQ(ports.size(), 1u);

  net::wire::hello hello;
  hello.application = *net::guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");
  hello.instance = *net::guid::parse((*open)["room"].Str());
  const auto ping = Bytes(net::wire::ping{});
  std::vector<HeldConnection> crowd;
  for (int i = 0; i < 1100; ++i) crowd.emplace_back(ports[0], Bytes(hello), 0x7F000002);

  // The crowd keeps alive while a real member joins from another address.
  auto& joiner = Start({"join", "--room", "Комната", "--name", "Гость"});
  std::optional<Json> joined;
  for (int round = 0; round < 100 && !joined; ++round) {
    for (auto& c : crowd) c.Write(ping);
    joined = joiner.Next(IsEvent("open"), std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(joined) << "the real joiner was kept out";
  EXPECT_TRUE(host.Next(IsEvent("add")));
}

}  // namespace
}  // namespace zv::testing
