// Rooms that heal: a room of four zvenira-peer processes in which one is frozen (SIGSTOP) long
// enough for the others to give it up, and then continued.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

enum class Frozen { host, member };

class Healing : public PeerFixture, public ::testing::WithParamInterface<Frozen> {};

Match IsEventId(std::string event, std::int64_t id) {
  return [event, id](const Json& j) { return j.Event() == event && j["id"].Int() == id; };
}
Match IsLost() {
  return [](const Json& j) {
    return j.Event() == "left" && j.Has("reason") && j["reason"].Str() == "lost";
  };
}

// The one frozen was put out of the room while it could not be reached: when it runs again it
// learns so at once and its room ends, instead of living on as a second room of the same GUID.
// One room remains, with everybody else in it once, and lines cross it both ways.
TEST_P(Healing, OneFrozenForTenSecondsComesBackToOneRoomThatWentOnWithoutIt) {
  std::vector<Member> room = {Create("Алиса"), Join("Борис"), Join("Вера"), Join("Дмитрий")};
  for (auto& m : room) ASSERT_TRUE(m->WaitCount(IsMessageText(kGreeting), 4));
  const auto frozen = GetParam() == Frozen::host ? room[0] : room[2];
  std::vector<Member> rest;
  for (auto& m : room)
    if (m.id != frozen.id) rest.push_back(m);

  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(frozen->Pid(), SIGSTOP), 0);
  for (auto& m : rest) ASSERT_TRUE(m->Next(IsEventId("delete", frozen.id), 20s));
  std::this_thread::sleep_until(stopped + 10s);  // the freeze itself, not a wait for a result
  ASSERT_EQ(::kill(frozen->Pid(), SIGCONT), 0);
  const auto continued = std::chrono::steady_clock::now();

  ASSERT_TRUE(frozen->Next(IsLost(), 20s)) << "the frozen one must learn that the room went on";
  std::cout << "the room ended for the frozen one "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - continued)
                   .count()
            << " ms after it ran again\n";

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
  EXPECT_EQ(rooms[0]["players"].Int(), 3);
  auto newcomer = Join("Евгений");
  EXPECT_TRUE(newcomer->WaitCount(IsMessageText(kGreeting), 4))
      << "greeted by the three, and by itself";
}

INSTANTIATE_TEST_SUITE_P(Who, Healing, ::testing::Values(Frozen::host, Frozen::member),
                         [](const auto& info) {
                           return info.param == Frozen::host ? "Host" : "Member";
                         });

}  // namespace
}  // namespace zv::testing
