#pragma once
// The owner's side of a wake-up: a producer thread rings, the owner waits with a deadline.
// Both the engine's sessions and the baselines' reader threads hand records over this way, so
// that every system is measured by the same method. An eventfd, so that a wait can also watch
// other descriptors (the pipes of worker processes). A ring while one is pending costs nothing:
// the sessions of a process that share an I/O thread all ring after one turn of it, and the owner
// drains them all once it wakes, as a chat window that is woken once for many events.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace zv::bench {

using clock_type = std::chrono::steady_clock;

class bell {
 public:
  bell() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
  }
  ~bell() { close(fd_); }
  bell(const bell&) = delete;
  bell& operator=(const bell&) = delete;

  void ring() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(fd_, &one, sizeof one);
  }
  // Returns once rung since the last wait, or once one of `others` is readable, or at the
  // deadline; false on timeout. `others` is filled with what poll() saw.
  bool wait_until(clock_type::time_point deadline, std::span<pollfd> others = {}) {
    fds_.assign(1, pollfd{fd_, POLLIN, 0});
    fds_.insert(fds_.end(), others.begin(), others.end());
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    const int ready = poll(fds_.data(), fds_.size(), left > 0 ? static_cast<int>(left) : 0);
    for (std::size_t i = 0; i < others.size(); ++i) others[i].revents = fds_[i + 1].revents;
    if (ready <= 0) return false;
    if (fds_[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] const auto r = read(fd_, &count, sizeof count);
      // Before the owner drains: a ring from now on is for what it may not see.
      pending_.store(false, std::memory_order_release);
    }
    return true;
  }

 private:
  int fd_;
  std::atomic<bool> pending_{false};  // rung, not yet taken by a wait
  std::vector<pollfd> fds_;
};

}  // namespace zv::bench
