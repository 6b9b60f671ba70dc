#include "platform/net/read_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <asio.hpp>
#include <stdexcept>

namespace zv::net {

namespace {
// Links taken in one turn at most. A turn looks once: turns that looked again for links that had
// become readable meanwhile read a line to everybody in fewer turns (the owners woken once), but
// halved the lines per second of a busy room (its owners woken later, the sender's batches
// smaller).
constexpr int events_per_turn = 256;
}  // namespace

struct read_watch::impl {
  asio::io_context& io;
  asio::posix::stream_descriptor set;
};

read_watch::read_watch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::runtime_error("no epoll set for the links' reads");
}

read_watch::~read_watch() {
  detach();
  ::close(epoll_);
}

void read_watch::attach(asio::io_context& io) {
  impl_ = std::make_unique<impl>(impl{io, asio::posix::stream_descriptor(io, epoll_)});
  arm();
}

void read_watch::detach() {
  if (detached_) return;
  detached_ = true;
  if (impl_) impl_->set.release();  // the set is ours to close
  impl_.reset();
  auto drop = std::move(entries_);  // readers that go now find every call a no-op
  entries_.clear();
}

std::uint64_t read_watch::add(int fd) {
  if (detached_) return 0;
  const auto token = next_++;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  e.data.u64 = token;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) return 0;
  entries_.emplace(token, entry{});
  return token;
}

void read_watch::wait(std::uint64_t token, std::shared_ptr<reader> r) {
  auto it = entries_.find(token);
  if (it == entries_.end()) return;
  if (!it->second.ready && !it->second.ended) {
    it->second.waiting = std::move(r);
    return;
  }
  it->second.ready = false;
  asio::post(impl_->io, [r = std::move(r)] { r->readable(); });
}

void read_watch::remove(std::uint64_t token) {
  auto it = entries_.find(token);
  if (it == entries_.end()) return;
  // The caller may be that very reader, in the middle of a call of its own.
  if (auto r = std::move(it->second.waiting)) asio::post(impl_->io, [r = std::move(r)] {});
  entries_.erase(it);
}

void read_watch::arm() {
  impl_->set.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this](const asio::error_code& ec) {
                          if (!ec && !detached_) turn();
                        });
}

void read_watch::turn() {
  epoll_event ready[events_per_turn];
  const int n = ::epoll_wait(epoll_, ready, events_per_turn, 0);
  for (int i = 0; i < n; ++i) {
    auto it = entries_.find(ready[i].data.u64);
    if (it == entries_.end()) continue;  // removed earlier in this turn
    if (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) it->second.ended = true;
    if (auto r = std::move(it->second.waiting))
      r->readable();  // may add and remove entries: `it` is not used again
    else
      it->second.ready = true;
  }
  arm();
}

}  // namespace zv::net
