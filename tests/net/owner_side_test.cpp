// The queue between the engine's thread and the owner's, driven from one thread: events gathered
// in turns and handed over, taken by poll() across batches, and each link's back-pressure bound
// counted on the engine's side.
#include "platform/net/owner_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::net {
namespace {

using type = event::type;

std::vector<std::uint8_t> line(std::size_t size, std::uint8_t fill) {
  return std::vector<std::uint8_t>(size, fill);
}

struct queue {
  owner_side side;
  std::vector<std::uint64_t> resumed;
  int wakes = 0;
  queue() {
    side.on_resume([this](std::uint64_t l) { resumed.push_back(l); });
    side.set_wakeup([this] { ++wakes; });
  }
  bool message(std::uint64_t from, std::size_t size, std::uint8_t fill = 1) {
    auto bytes = line(size, fill);
    return side.add(type::message, 7, bytes, from);
  }
  void hand_over() { owner_side::wake_with(side.hand_over()); }
  std::vector<event> take_all() {
    std::vector<event> out;
    while (auto e = side.poll()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(OwnerSide, EventsComeInOrderAcrossBatchesWithTheirNamesAndData) {
  queue q;
  const std::string name = "Боб";
  q.side.add(type::player_added, 3,
             {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, 0);
  q.message(11, 288, 0xAB);
  q.hand_over();
  q.message(11, 0);  // an empty line is a line
  q.side.add(type::host_changed, 3, {}, 0);
  q.hand_over();
  EXPECT_EQ(q.wakes, 1) << "woken once: the queue was not empty at the second hand-over";

  auto got = q.take_all();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].what, type::player_added);
  EXPECT_EQ(got[0].name, name);
  EXPECT_TRUE(got[0].data.empty());
  EXPECT_EQ(got[1].what, type::message);
  EXPECT_EQ(got[1].data, line(288, 0xAB));
  EXPECT_TRUE(got[2].data.empty());
  EXPECT_EQ(got[3].what, type::host_changed);
  ASSERT_EQ(q.side.players().size(), 1u);
  EXPECT_EQ(q.side.players()[0].name, name);

  q.message(11, 5);  // a taken queue wakes the owner again
  q.hand_over();
  EXPECT_EQ(q.wakes, 2);
  EXPECT_EQ(q.take_all().size(), 1u);
  EXPECT_FALSE(q.side.poll());
}

// The bound counts what waits for the owner per link: events gathered in this turn and handed
// over in earlier ones, until the owner takes them; another link's events in between do not
// count, nor do a link's events once taken.
TEST(OwnerSide, ALinkStopsAtItsBoundAndIsResumedOnceTheOwnerTookItsEvents) {
  struct {
    const char* what;
    std::size_t size;
    std::size_t stops_at;  // the event that reaches the bound
  } cases[] = {
      {"lines: 1,024 events", 288, 1024},
      {"large frames: 4 MiB", 64 * 1024, 64},
  };
  for (auto& c : cases) {
    queue q;
    std::size_t stopped_at = 0;
    for (std::size_t i = 1; i <= c.stops_at && !stopped_at; ++i) {
      if (q.message(5, c.size)) stopped_at = i;
      if (i % 2) {
        EXPECT_FALSE(q.message(9, c.size)) << c.what << ": the other link was stopped";
      }
      if (i % 100 == 0) q.hand_over();  // turns end anywhere in the runs
    }
    EXPECT_EQ(stopped_at, c.stops_at) << c.what;
    EXPECT_TRUE(q.message(5, c.size)) << c.what << ": an event past the bound stops it again";
    q.hand_over();
    EXPECT_TRUE(q.resumed.empty()) << c.what;

    ASSERT_TRUE(q.side.poll()) << c.what;  // the owner takes everything delivered at once
    EXPECT_EQ(q.resumed, std::vector<std::uint64_t>{5}) << c.what;
    for (std::size_t i = 1; i < c.stops_at; ++i)
      ASSERT_FALSE(q.message(5, c.size)) << c.what << ": taken events still counted at " << i;
    EXPECT_TRUE(q.message(5, c.size)) << c.what;
  }
}

TEST(OwnerSide, ForgettingTheRoomDropsWhatWaitsAndWhatTheOwnerHalfTook) {
  queue q;
  for (std::uint8_t i = 0; i < 4; ++i) q.message(5, 10, i);
  q.hand_over();
  ASSERT_TRUE(q.side.poll());
  q.message(5, 10);
  q.hand_over();
  q.side.forget_room();
  EXPECT_FALSE(q.side.poll());

  q.message(6, 3, 0x42);  // the next room's events come whole
  q.hand_over();
  auto got = q.take_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, line(3, 0x42));
}

}  // namespace
}  // namespace zv::net
