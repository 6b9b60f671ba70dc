#include "platform/net/liveness.h"

#include <algorithm>

namespace zv::net {

void watchdog::watch(liveness how, clock::time_point now) {
  // A link that starts to be watched gets its whole allowance from now: the quiet it had before
  // (an idle mesh link that becomes the link to a new host) is no silence. A departing player's
  // silence, though, counts from its last word: a frozen player goes as soon as the host says so.
  if (how == liveness::handshake || (how == liveness::control && how_ != liveness::control))
    last_read_ = now;
  how_ = how;
}

std::chrono::milliseconds watchdog::allowed_silence() const {
  switch (how_) {
    case liveness::handshake: return timing_.handshake;
    case liveness::control: return timing_.timeout;
    // The host heard nothing from the player for `timeout`; its last pings to the host may have
    // come up to an interval after its last bytes to us.
    case liveness::departing: return std::max(timing_.timeout - timing_.interval, timing_.interval);
    case liveness::quiet: break;
  }
  return {};
}

watchdog::verdict watchdog::look(clock::time_point now) const {
  verdict v;
  if (how_ == liveness::quiet) return v;
  auto deadline = last_read_ + allowed_silence();
  v.overdue = now >= deadline;
  v.next = deadline;
  if (how_ == liveness::control) {
    auto ping_due = last_write_ + timing_.interval;
    v.ping = now >= ping_due;
    v.next = std::min(deadline, v.ping ? now + timing_.interval : ping_due);
  }
  return v;
}

}  // namespace zv::net
