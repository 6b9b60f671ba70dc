#include "platform/net/owner_side.h"

#include <algorithm>

namespace zv::net {

void owner_side::deliver(std::vector<event>& batch) {
  if (batch.empty()) return;
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard guard(lock_);
    if (events_.empty()) w = wake_;
    for (auto& e : batch) events_.push_back(std::move(e));
  }
  batch.clear();
  wake_with(std::move(w));
}

void owner_side::wake() {
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard guard(lock_);
    w = wake_;
  }
  wake_with(std::move(w));
}

void owner_side::wake_with(std::shared_ptr<const std::function<void()>> w) {
  if (w && *w) (*w)();
}

void owner_side::publish(std::optional<room_info> room, std::uint32_t own, std::uint32_t host) {
  std::lock_guard guard(lock_);
  room_ = std::move(room);
  own_ = own;
  host_ = host;
}

void owner_side::opened(const std::vector<player_info>& present) {
  std::lock_guard guard(lock_);
  roster_ = present;
}

void owner_side::take_sends(send_batch& into) {
  into.clear();
  std::lock_guard guard(lock_);
  std::swap(into, sends_);
}

std::optional<event> owner_side::poll() {
  std::lock_guard guard(lock_);
  if (events_.empty()) return std::nullopt;
  event e = std::move(events_.front());
  events_.pop_front();
  if (e.what == event::type::player_added) {
    roster_.push_back({e.player, e.name});
  } else if (e.what == event::type::player_removed) {
    std::erase_if(roster_, [&](const player_info& p) { return p.id == e.player; });
  } else if (e.what == event::type::session_lost) {
    roster_.clear();
  }
  return e;
}

std::vector<player_info> owner_side::players() const {
  std::lock_guard guard(lock_);
  return roster_;
}

std::optional<room_info> owner_side::room() const {
  std::lock_guard guard(lock_);
  return room_;
}

std::uint32_t owner_side::own() const {
  std::lock_guard guard(lock_);
  return own_;
}

std::uint32_t owner_side::host() const {
  std::lock_guard guard(lock_);
  return host_;
}

void owner_side::set_wakeup(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
}

bool owner_side::queue_send(std::uint32_t to, std::span<const std::uint8_t> data) {
  std::lock_guard guard(lock_);
  bool first = sends_.items.empty();
  sends_.items.push_back({to, data.size()});
  sends_.bytes.insert(sends_.bytes.end(), data.begin(), data.end());
  return first;
}

void owner_side::forget_room() {
  std::lock_guard guard(lock_);
  events_.clear();
  roster_.clear();
}

}  // namespace zv::net
