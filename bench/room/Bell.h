#pragma once
// The owner's side of a wake-up: a producer thread rings, the owner waits with a deadline.
// Both the engine's sessions and the raw TCP baseline hand records over this way, so that the
// two are measured by the same method.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zv::bench {

class bell {
 public:
  void ring() {
    {
      std::lock_guard lock(mutex_);
      ++rings_;
    }
    cv_.notify_all();
  }
  // Returns once rung since the last wait (or at the deadline); false on timeout.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const bool rung = cv_.wait_until(lock, deadline, [&] { return rings_ != seen_; });
    seen_ = rings_;
    return rung;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t rings_ = 0, seen_ = 0;
};

}  // namespace zv::bench
