// Rooms that heal: a room of four zvenira-peer processes in which one or two are frozen (SIGSTOP)
// long enough for the others to give them up, and then continued.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

enum class Frozen { host, member, host_and_member };

class Healing : public PeerFixture, public ::testing::WithParamInterface<Frozen> {};

Match IsEventId(std::string event, std::int64_t id) {
  return [event, id](const Json& j) { return j.Event() == event && j["id"].Int() == id; };
}
Match IsLost() {
  return [](const Json& j) {
    return j.Event() == "left" && j.Has("reason") && j["reason"].Str() == "lost";
  };
}

// The room goes on without the frozen, and no second room of the same GUID lives on when they
// run again. One frozen alone was put out while it could not be reached: it learns so at once
// and its room ends. The host and a member frozen together hold a room of two of their own:
// that room joins the room that went on without anybody's action, both coming in under new ids.
// One room remains, with everybody in it once, and lines cross it both ways.
TEST_P(Healing, FrozenForTenSecondsComeBackToOneRoomThatWentOnWithoutThem) {
  std::vector<Member> room = {Create("Алиса"), Join("Борис"), Join("Вера"), Join("Дмитрий")};
  for (auto& m : room) ASSERT_TRUE(m->WaitCount(IsMessageText(kGreeting), 4));
  std::vector<Member> frozen, rest;
  for (std::size_t i = 0; i < room.size(); ++i) {
    const bool stops =
        (i == 0 && GetParam() != Frozen::member) || (i == 2 && GetParam() != Frozen::host);
    (stops ? frozen : rest).push_back(room[i]);
  }

  const auto stopped = std::chrono::steady_clock::now();
  for (auto& f : frozen) ASSERT_EQ(::kill(f->Pid(), SIGSTOP), 0);
  for (auto& m : rest)
    for (auto& f : frozen) ASSERT_TRUE(m->Next(IsEventId("delete", f.id), 20s)) << m.id;
  std::this_thread::sleep_until(stopped + 10s);  // the freeze itself, not a wait for a result
  for (auto& f : frozen) ASSERT_EQ(::kill(f->Pid(), SIGCONT), 0);
  const auto continued = std::chrono::steady_clock::now();

  if (frozen.size() == 1) {
    ASSERT_TRUE(frozen[0]->Next(IsLost(), 20s)) << "the frozen one must learn that it was put out";
  } else {
    for (auto& f : frozen) {
      const auto back = f->Next(IsEvent("rejoined"), 20s);
      ASSERT_TRUE(back) << f.id << ": the side of two must join the room that went on";
      const std::int64_t fresh = (*back)["id"].Int();
      EXPECT_NE(fresh, f.id) << "an id never given before";
      for (auto& m : rest) ASSERT_TRUE(m->Next(IsEventId("add", fresh), 20s)) << m.id;
    }
    // Each greets the players it meets there as arrivals, and each of them greets it.
    for (auto& f : frozen) EXPECT_TRUE(f->WaitCount(IsMessageText(kGreeting), 4 + 3)) << f.id;
    for (auto& f : frozen) rest.push_back(f);
  }
  std::cout << (frozen.size() == 1 ? "the room ended for the frozen one "
                                   : "the frozen were in the room again ")
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - continued)
                   .count()
            << " ms after they ran again\n";

  rest.front()->Send("say туда");
  rest.back()->Send("say обратно");
  for (auto& m : rest) {
    if (m.id != rest.front().id) {
      EXPECT_TRUE(m->Next(IsMessageText("туда"))) << m.id;
    }
    if (m.id != rest.back().id) {
      EXPECT_TRUE(m->Next(IsMessageText("обратно"))) << m.id;
    }
  }
  auto& search = Start({"search"});
  EXPECT_EQ(search.Exit(), 0);
  const auto rooms = search.All([](const Json& j) { return j.Has("guid"); });
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0]["players"].Int(), static_cast<std::int64_t>(rest.size()));
  auto newcomer = Join("Евгений");
  EXPECT_TRUE(newcomer->WaitCount(IsMessageText(kGreeting), rest.size() + 1))
      << "greeted by everybody in the room, and by itself";
}

INSTANTIATE_TEST_SUITE_P(Who, Healing,
                         ::testing::Values(Frozen::host, Frozen::member, Frozen::host_and_member),
                         [](const auto& info) {
                           switch (info.param) {
                             case Frozen::host: return "Host";
                             case Frozen::member: return "Member";
                             default: return "HostAndMember";
                           }
                         });

}  // namespace
}  // namespace zv::testing
