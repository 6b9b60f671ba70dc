#include "platform/net/owner_side.h"

#include <algorithm>

namespace zv::net {

namespace {
// What one link may have waiting for the owner before the engine stops reading it: enough for
// an owner that takes its events in batches to find a full one, little enough that a member who
// floods costs a bounded amount of memory and holds another member's line back by at most this
// much. Reading starts again once the owner has taken the link's events.
constexpr std::size_t stop_events = 1024;
constexpr std::size_t stop_bytes = 4u << 20;
// The byte buffers of the queue keep their room between batches up to this much.
constexpr std::size_t keep_bytes = 256u << 10;
}  // namespace

bool owner_side::deliver(std::vector<queued_event>& batch, std::vector<std::uint64_t>& stop) {
  if (batch.empty()) return false;
  bool was_empty = false;
  {
    std::lock_guard guard(lock_);
    was_empty = events_.empty();
    for (auto& e : batch) {
      if (e.from) {
        auto& count = waiting_[e.from];
        count.events += 1;
        count.bytes += e.what.data.size();
        // Every event past the bound stops the link again, also one read after a resume that
        // the owner has overtaken since.
        if (count.events >= stop_events || count.bytes >= stop_bytes) {
          count.stopped = true;
          if (stop.empty() || stop.back() != e.from) stop.push_back(e.from);
        }
      }
      const std::size_t at = bytes_.size(), size = e.what.data.size();
      bytes_.insert(bytes_.end(), e.what.data.begin(), e.what.data.end());
      events_.push_back(
          {{e.what.what, e.what.player, std::move(e.what.name), {}}, e.from, at, size});
    }
  }
  batch.clear();  // the data's buffers go here, on the thread that made them
  return was_empty;
}

void owner_side::on_resume(std::function<void(std::uint64_t)> resume) {
  resume_ = std::move(resume);
}

bool owner_side::take_batch() {
  taking_.clear();  // emptied by moves: its room takes the next delivery
  taking_bytes_.clear();
  if (taking_bytes_.capacity() > keep_bytes) taking_bytes_.shrink_to_fit();  // after a flood
  taking_at_ = 0;
  {
    std::lock_guard guard(lock_);
    if (events_.empty()) return false;
    std::swap(taking_, events_);
    std::swap(taking_bytes_, bytes_);
    for (auto& [id, count] : waiting_)
      if (count.stopped) resuming_.push_back(id);
    waiting_.clear();
  }
  if (resume_)
    for (auto id : resuming_) resume_(id);
  resuming_.clear();
  return true;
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
  if (taking_at_ == taking_.size() && !take_batch()) return std::nullopt;
  auto& q = taking_[taking_at_++];
  event e = std::move(q.what);
  const auto* data = taking_bytes_.data() + q.at;
  e.data.assign(data, data + q.size);
  if (e.what == event::type::message) return e;
  std::lock_guard guard(lock_);  // the roster as poll() has seen it, read by players()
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
  bytes_.clear();
  waiting_.clear();  // the room's links are closed: none is read again
  roster_.clear();
  taking_.clear();
  taking_bytes_.clear();
  taking_at_ = 0;
}

}  // namespace zv::net
