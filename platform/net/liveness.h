#pragma once
// How a link watches its peer for life, as plain code without a socket or a timer: the link
// tells it when it read and wrote, and asks it when to look again and what to do then.
//
// A room pays for watching in proportion to its players, not to its links: only the control
// links (each member and its host) carry pings and have a deadline, so a dead or unreachable
// player is found by the host, which removes it everywhere. A mesh link between two players
// carries nothing while idle and has no timer; bytes it carries that stay unacknowledged are
// the kernel's to give up on (TCP_USER_TIMEOUT). docs/protocol.md, "Liveness", has the scheme.
#include <chrono>
#include <optional>

namespace zv::net {

enum class liveness {
  handshake,  // the peer has the handshake time to say something; no pings
  control,    // pings after `interval` without sending; dead after `timeout` of silence
  quiet,      // a mesh link: no pings, no deadline of our own
  departing,  // the host removed its player: dead after `timeout - interval` of silence, no pings
};

class watchdog {
 public:
  using clock = std::chrono::steady_clock;
  struct timing {
    std::chrono::milliseconds handshake;
    std::chrono::milliseconds interval;
    std::chrono::milliseconds timeout;
  };
  struct verdict {
    bool overdue = false;  // silent past its deadline: dead, unless its bytes wait unread with us
    bool ping = false;     // we have sent nothing for an interval
    std::optional<clock::time_point> next;  // look again then; none: nothing to watch
  };

  watchdog(timing t, clock::time_point now) : timing_(t), last_read_(now), last_write_(now) {}

  void watch(liveness how, clock::time_point now);
  void heard(clock::time_point now) { last_read_ = now; }
  void said(clock::time_point now) { last_write_ = now; }
  liveness how() const { return how_; }
  verdict look(clock::time_point now) const;

 private:
  std::chrono::milliseconds allowed_silence() const;

  timing timing_;
  liveness how_ = liveness::handshake;
  clock::time_point last_read_;
  clock::time_point last_write_;
};

}  // namespace zv::net
