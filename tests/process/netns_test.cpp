// Two hosts on one bridge, each in a network namespace of its own with only a 10.77.0.x address:
// a search from one, by broadcast or by the other's address, finds the rooms hosted on the other.
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class Namespaces : public PeerFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root; this test runs as uid " << geteuid();
    // Names carry the process ID, so that parallel runs never touch each other's.
    const std::string tag = std::to_string(getpid());
    bridge_ = "zvbr" + tag;
    for (int i = 1; i <= 2; ++i) ns_.push_back("zvns" + tag + "-" + std::to_string(i));
    if (Shell("ip link add " + bridge_ + " type bridge") != 0)
      GTEST_SKIP()
          << "'ip link add ... type bridge' is not permitted here (no ip, or no CAP_NET_ADMIN)";
    made_bridge_ = true;
    ASSERT_EQ(Shell("ip link set " + bridge_ + " up"), 0);
    for (std::size_t i = 0; i < ns_.size(); ++i) {
      const std::string n = std::to_string(i + 1), veth = "zvv" + tag + "-" + n;
      if (Shell("ip netns add " + ns_[i]) != 0)
        GTEST_SKIP() << "'ip netns add' is not permitted here";
      made_ns_.push_back(ns_[i]);
      for (const std::string& step :
           {"ip link add " + veth + " type veth peer name eth0 netns " + ns_[i],
            "ip link set " + veth + " master " + bridge_, "ip link set " + veth + " up",
            "ip -n " + ns_[i] + " addr add 10.77.0." + n + "/24 brd 10.77.0.255 dev eth0",
            "ip -n " + ns_[i] + " link set lo up", "ip -n " + ns_[i] + " link set eth0 up"})
        ASSERT_EQ(Shell(step), 0) << step;
    }
  }

  void TearDown() override {
    PeerFixture::TearDown();
    peers_.clear();  // the peers go before their namespaces
    for (const auto& n : made_ns_) Shell("ip netns del " + n);  // takes its veth end with it
    if (made_bridge_) Shell("ip link del " + bridge_);
  }

  std::vector<std::string> In(int host) const { return {"ip", "netns", "exec", ns_[host - 1]}; }

  std::string bridge_;
  std::vector<std::string> ns_, made_ns_;
  bool made_bridge_ = false;
};

TEST_F(Namespaces, BroadcastSearchFindsARoomOnAnotherHostAndJoinsIt) {
  auto& host = Start({"create", "--room", "Сеть", "--name", "Алиса"}, "", In(2));
  const auto host_id = Opened(host);

  auto& search = Start({"search"}, "", In(1));
  EXPECT_EQ(search.Exit(), 0);
  const auto rooms = search.All([](const Json& j) { return j.Has("guid"); });
  ASSERT_EQ(rooms.size(), 1u) << "the broadcast from host 1 found no room on host 2";
  EXPECT_EQ(rooms[0]["name"].Str(), "Сеть");

  auto& guest = Start({"join", "--room", "Сеть", "--name", "Борис"}, "", In(1));
  const auto guest_id = Opened(guest);
  EXPECT_TRUE(guest.Next(
      [&](const Json& j) { return IsMessageText(kGreeting)(j) && j["from"].Int() == host_id; }));
  EXPECT_TRUE(host.Next(
      [&](const Json& j) { return IsMessageText(kGreeting)(j) && j["from"].Int() == guest_id; }));
}

TEST_F(Namespaces, AddressSearchFindsEveryRoomOfTheOtherHost) {
  // Two processes on host 2 share the discovery port; a datagram sent to host 2's address reaches
  // only one of them, and that one has to pass the question on for the other room to answer.
  auto& first = Start({"create", "--room", "Первая", "--name", "Алиса"}, "", In(2));
  Opened(first);
  auto& second = Start({"create", "--room", "Вторая", "--name", "Вера"}, "", In(2));
  Opened(second);

  auto& search = Start({"search", "--address", "10.77.0.2"}, "", In(1));
  EXPECT_EQ(search.Exit(), 0);
  std::set<std::string> names;
  for (const auto& room : search.All([](const Json& j) { return j.Has("guid"); }))
    names.insert(room["name"].Str());
  EXPECT_EQ(names, (std::set<std::string>{"Первая", "Вторая"}));
}

}  // namespace
}  // namespace zv::testing
