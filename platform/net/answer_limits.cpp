#include "platform/net/answer_limits.h"

#include <algorithm>

namespace zv::net {

bool answer_limits::spent(const sealed::nonce& probe) const {
  auto it = probes_.find(probe);
  return it != probes_.end() && it->second.answers >= answers_per_probe;
}

bool answer_limits::answer(const sealed::nonce& probe, std::int64_t sent, std::int64_t now_seconds,
                           place to, clock::time_point now) {
  forget_stale(now_seconds);
  auto [it, fresh] = probes_.try_emplace(probe);
  if (fresh) {
    it->second.forget_after = sent + sealed::clock_window_seconds;
    probe_order_.push_back(probe);
    if (probes_.size() > max_probes) {
      probes_.erase(probe_order_.front());
      probe_order_.pop_front();
    }
  }
  if (it->second.answers >= answers_per_probe || !send_to(to, now)) return false;
  ++it->second.answers;
  return true;
}

bool answer_limits::send_to(place to, clock::time_point now) {
  auto it = places_.find(to);
  if (it == places_.end()) {
    if (places_.size() >= max_places) {
      // Places whose pace has come back to a whole burst are as good as new: forget them, and
      // everybody when that is not enough (each probe is still answered only so often).
      const auto refilled = std::chrono::duration<double>(burst / per_second);
      std::erase_if(places_, [&](auto& entry) { return now - entry.second.last >= refilled; });
      if (places_.size() >= max_places) places_.clear();
    }
    it = places_.emplace(to, pace{burst, now}).first;
  }
  auto& p = it->second;
  const std::chrono::duration<double> since = now - p.last;
  p.tokens = std::min(burst, p.tokens + since.count() * per_second);
  p.last = now;
  if (p.tokens < 1) return false;
  p.tokens -= 1;
  return true;
}

// Probes are forgotten in the order they came, once they can no longer open.
void answer_limits::forget_stale(std::int64_t now_seconds) {
  while (!probe_order_.empty()) {
    auto it = probes_.find(probe_order_.front());
    if (it != probes_.end() && it->second.forget_after >= now_seconds) return;
    if (it != probes_.end()) probes_.erase(it);
    probe_order_.pop_front();
  }
}

}  // namespace zv::net
