// When a link pings, and when its peer counts as dead, by how the link is watched.
#include <gtest/gtest.h>

#include "platform/net/liveness.h"

namespace zv::net::testing {
namespace {

using namespace std::chrono_literals;
using clock = watchdog::clock;

const watchdog::timing timing{3000ms, 1000ms, 4000ms};  // handshake, interval, timeout

struct moment {
  const char* what;
  liveness how;
  std::chrono::milliseconds heard, said, now;  // since the watch began (heard: < 0 means before)
  bool overdue, ping;
  std::optional<std::chrono::milliseconds> next;
};

TEST(Watchdog, PingsAndDeadlinesByHowTheLinkIsWatched) {
  const moment moments[] = {
      {"handshake: in time", liveness::handshake, 0ms, 0ms, 2999ms, false, false, 3000ms},
      {"handshake: too late", liveness::handshake, 0ms, 0ms, 3000ms, true, false, 3000ms},
      {"handshake: never pings", liveness::handshake, 0ms, -5000ms, 1500ms, false, false, 3000ms},
      {"control: quiet for an interval", liveness::control, 500ms, 0ms, 1000ms, false, true,
       2000ms},
      {"control: spoke lately", liveness::control, 500ms, 800ms, 1000ms, false, false, 1800ms},
      {"control: the deadline comes before the ping", liveness::control, 0ms, 3500ms, 3900ms, false,
       false, 4000ms},
      {"control: silent too long", liveness::control, 0ms, 4000ms, 4000ms, true, false, 4000ms},
      {"quiet: nothing, ever", liveness::quiet, -60000ms, -60000ms, 0ms, false, false,
       std::nullopt},
      {"departing: silent before the host's word", liveness::departing, -4000ms, 0ms, 0ms, true,
       false, -1000ms},
      {"departing: still talking", liveness::departing, -100ms, 0ms, 0ms, false, false, 2900ms},
  };
  for (auto& m : moments) {
    SCOPED_TRACE(m.what);
    auto start = clock::now();
    watchdog dog(timing, start - 60s);
    dog.said(start - 60s);
    dog.watch(m.how, start);
    dog.heard(start + m.heard);
    dog.said(start + m.said);
    auto v = dog.look(start + m.now);
    EXPECT_EQ(v.overdue, m.overdue);
    EXPECT_EQ(v.ping, m.ping);
    EXPECT_EQ(v.next, m.next ? std::optional(start + *m.next) : std::nullopt);
  }
}

// A link that starts to be watched gets its whole allowance from then: an idle mesh link that
// becomes the link to the next host is not dead for having been idle. A departing player's
// silence counts from its last word.
TEST(Watchdog, TheAllowanceStartsWithTheWatchExceptForADepartingPlayer) {
  auto start = clock::now();
  watchdog dog(timing, start);
  dog.watch(liveness::quiet, start);
  dog.watch(liveness::control, start + 60s);
  EXPECT_FALSE(dog.look(start + 60s + 3999ms).overdue);
  EXPECT_TRUE(dog.look(start + 60s + 4000ms).overdue);

  watchdog idle(timing, start);
  idle.watch(liveness::quiet, start);
  idle.watch(liveness::departing, start + 60s);
  EXPECT_TRUE(idle.look(start + 60s).overdue);
}

}  // namespace
}  // namespace zv::net::testing
