#pragma once
// How much a responder answers, whoever floods it with probes: one probe (its nonce) a few times
// only, so that a probe recorded off the wire and replayed costs a lookup and no answer; and
// answers (and repeated machine probes) to one address and port at a pace, so that probes of the
// site's key, made afresh by an insider, cannot make a room pour answers at one place. Plain
// code: the caller gives the clocks. Engine thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "platform/net/sealed.h"

namespace zv::net {

class answer_limits {
 public:
  using clock = std::chrono::steady_clock;
  // A searcher sends its probe three times, in case one is lost: each may be answered.
  static constexpr int answers_per_probe = 3;
  // One place may receive this many at once, then a few a second: a search needs three.
  static constexpr double burst = 6;
  static constexpr double per_second = 4;
  // What the tables keep at most: a flood of fresh probes pushes out the oldest.
  static constexpr std::size_t max_probes = 4096;
  static constexpr std::size_t max_places = 1024;

  struct place {
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    friend auto operator<=>(const place&, const place&) = default;
  };

  // Before the probe is opened (that costs more): it has been answered as often as it may.
  bool spent(const sealed::nonce& probe) const;
  // A probe that opened, of our room: true if it may be answered now, and counted so. `sent` is
  // the probe's own time (seconds since 1970), after which it opens for nobody anyway.
  bool answer(const sealed::nonce& probe, std::int64_t sent, std::int64_t now_seconds, place to,
              clock::time_point now);
  // Something else sent to one place (a machine probe repeated): true if its pace allows.
  bool send_to(place to, clock::time_point now);

 private:
  struct probe_seen {
    int answers = 0;
    std::int64_t forget_after = 0;  // seconds since 1970
  };
  struct pace {
    double tokens = burst;
    clock::time_point last{};
  };
  void forget_stale(std::int64_t now_seconds);

  std::map<sealed::nonce, probe_seen> probes_;
  std::deque<sealed::nonce> probe_order_;  // oldest first
  std::map<place, pace> places_;
};

}  // namespace zv::net
