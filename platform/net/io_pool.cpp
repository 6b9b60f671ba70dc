#include "platform/net/io_pool.h"

#include <algorithm>
#include <asio.hpp>
#include <thread>

namespace zv::net {

struct io_pool::impl {
  impl() {
    watch.attach(io);
    thread = std::thread([this] { io.run(); });
  }
  read_watch watch;  // outlives the context: links that go with its handlers still call it
  // One thread runs it: what its handlers post goes to that thread's own queue, with no lock and
  // no wake-up of the reactor (an epoll_ctl per turn otherwise). Other threads still post safely.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

io_pool::io_pool() : impl_(std::make_unique<impl>()) {}

// Every session has left by now (each holds the pool): whatever still waits belongs to links and
// searches that ended with them, and is dropped unrun.
io_pool::~io_pool() {
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
  impl_->watch.detach();
}

asio::io_context& io_pool::context() { return impl_->io; }
read_watch& io_pool::watch() { return impl_->watch; }

bool io_pool::runs_here() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

void io_pool::after_turn(turn_end* t) {
  if (ending_.empty()) asio::post(impl_->io, [this] { end_turn(); });
  ending_.push_back(t);
}

void io_pool::forget(turn_end* t) {
  std::replace(ending_.begin(), ending_.end(), t, static_cast<turn_end*>(nullptr));
}

void io_pool::end_turn() {
  for (std::size_t i = 0; i < ending_.size(); ++i)  // it may grow meanwhile
    if (auto* t = ending_[i]) t->turn_ended();
  ending_.clear();
}

}  // namespace zv::net
