#pragma once
// A room of zvenira-peer processes on loopback with a discovery port of its own and short
// keep-alive times. On failure every peer's transcript is printed.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/process/PeerProcess.h"
#include "tests/support/Ports.h"

namespace zv::testing {

inline const std::string kGreeting = "Вошёл в комнату";

// A peer in a room and its player ID there.
struct Member {
  PeerProcess* process;
  std::int64_t id;
  PeerProcess* operator->() const { return process; }
};

class PeerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure())
      for (const auto& p : peers_) std::cerr << p->Transcript();
  }

  std::vector<std::string> Tuning() const {
    return {"--port", std::to_string(port_), "--keepalive", "200", "--search-ms", "1500"};
  }

  PeerProcess& Start(std::vector<std::string> args, std::string directory = "",
                     std::vector<std::string> prefix = {}) {
    const auto tuning = Tuning();
    args.insert(args.end(), tuning.begin(), tuning.end());
    // On this machine's own network a search stays on loopback; in a namespace of ours the
    // broadcast is the point.
    if (prefix.empty()) args.push_back("--loopback-only");
    peers_.push_back(std::make_unique<PeerProcess>(PeerProcess::Launch{args, prefix, directory}));
    return *peers_.back();
  }

  // A member in the room; its own player ID once it is open (0 and a test failure otherwise).
  std::int64_t Opened(PeerProcess& p) {
    const auto open = p.Next(IsEvent("open"));
    EXPECT_TRUE(open) << "the peer did not open its room";
    return open ? (*open)["id"].Int() : 0;
  }

  Member Create(const std::string& name, const std::string& room = "Комната",
                std::vector<std::string> extra = {}, const std::string& directory = "") {
    return Enter("create", name, room, std::move(extra), directory);
  }

  Member Join(const std::string& name, const std::string& room = "Комната",
              std::vector<std::string> extra = {}, const std::string& directory = "") {
    return Enter("join", name, room, std::move(extra), directory);
  }

  // create or join; room is a name, or for join also an instance GUID.
  Member Enter(const std::string& command, const std::string& name, const std::string& room,
               std::vector<std::string> extra, const std::string& directory) {
    std::vector<std::string> args = {command, "--room", room, "--name", name};
    args.insert(args.end(), extra.begin(), extra.end());
    auto& p = Start(args, directory);
    return {&p, Opened(p)};
  }

  // went (named name) has left the room, or died when it did not leave cleanly; stays saw it go
  // and is alone in the room.
  static void ExpectGoneAndAlone(Member stays, Member went, const std::string& name, bool cleanly) {
    const auto gone = stays->Next(IsEventId("delete", went.id));
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["name"].Str(), name);
    if (cleanly) {
      EXPECT_TRUE(went->Next(IsEvent("left")));
      EXPECT_EQ(went->Exit(), 0);
    }
    stays->Send("players");
    const auto players = stays->Next(IsEvent("players"));
    ASSERT_TRUE(players);
    ASSERT_EQ((*players)["players"].array.size(), 1u);
    EXPECT_EQ((*players)["players"].array[0]["id"].Int(), stays.id);
  }

  std::uint16_t port_ = zv::testing::DiscoveryPort();
  std::deque<std::unique_ptr<PeerProcess>> peers_;
};

}  // namespace zv::testing
