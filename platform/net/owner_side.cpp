#include "platform/net/owner_side.h"

#include <algorithm>
#include <utility>

namespace zv::net {

namespace {
// What one link may have waiting for the owner before the engine stops reading it: enough for
// an owner that takes its events in batches to find a full one, little enough that a member who
// floods costs a bounded amount of memory and holds another member's line back by at most this
// much. Reading starts again once the owner has taken the link's events.
constexpr std::size_t stop_events = 1024;
constexpr std::size_t stop_bytes = 4u << 20;
// A batch's bytes keep their room up to this much once emptied, and this many emptied batches
// are kept for the engine to fill again (one or two go round while the owner keeps up).
constexpr std::size_t keep_bytes = 256u << 10;
constexpr std::size_t keep_batches = 4;
}  // namespace

void event_batch::clear() {
  events.clear();
  bytes.clear();
  stopped.clear();
  if (bytes.capacity() > keep_bytes) bytes.shrink_to_fit();  // after a flood
}

owner_side::tally& owner_side::tally_of(std::uint64_t link) {
  if (link != run_link_ || !run_) {
    run_ = &tallies_[link];
    run_link_ = link;
  }
  return *run_;
}

bool owner_side::add(event::type what, std::uint32_t player, std::span<const std::uint8_t> bytes,
                     std::uint64_t from) {
  gathered_.events.push_back({what, player, gathered_.bytes.size(), bytes.size()});
  gathered_.bytes.insert(gathered_.bytes.end(), bytes.begin(), bytes.end());
  if (!from) return false;
  auto& t = tally_of(from);
  if (t.events == 0) counted_.push_back(&t);
  t.events += 1;
  t.bytes += bytes.size();
  // What was handed over before the owner's last take is gone; a take not seen yet only makes
  // the count larger than it is, and the link then waits for the owner's next take.
  const bool handed = t.takes == takes_.load(std::memory_order_relaxed);
  const auto events = t.events + (handed ? t.handed_events : 0);
  const auto bytes_waiting = t.bytes + (handed ? t.handed_bytes : 0);
  // Every event past the bound stops the link again, also one read after a resume that the
  // owner has overtaken since.
  if (events < stop_events && bytes_waiting < stop_bytes) return false;
  if (gathered_.stopped.empty() || gathered_.stopped.back() != from)
    gathered_.stopped.push_back(from);
  return true;
}

// The links counted this turn: what they gathered is now handed over, in the queue until the
// owner's next take. Tallies of links whose events were all taken are dropped now and then.
void owner_side::settle_tallies(std::uint64_t takes) {
  for (auto* t : counted_) {
    if (t->takes != takes) t->handed_events = t->handed_bytes = 0;
    t->handed_events += std::exchange(t->events, 0);
    t->handed_bytes += std::exchange(t->bytes, 0);
    t->takes = takes;
  }
  counted_.clear();
  run_ = nullptr;
  if (tallies_.size() < sweep_at_) return;
  std::erase_if(tallies_, [takes](const auto& kv) { return kv.second.takes != takes; });
  sweep_at_ = std::max<std::size_t>(64, 2 * tallies_.size());
}

owner_side::wakeup owner_side::hand_over() {
  if (gathered_.empty()) return nullptr;
  wakeup w;
  std::uint64_t takes = 0;
  {
    std::lock_guard guard(lock_);
    if (delivered_.empty()) w = wake_;
    delivered_.push_back(std::move(gathered_));
    any_delivered_.store(true, std::memory_order_release);
    takes = takes_.load(std::memory_order_relaxed);  // exact: it changes under the lock only
    gathered_ = {};
    if (!spare_.empty()) {
      gathered_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  settle_tallies(takes);
  return w;
}

void owner_side::on_resume(std::function<void(std::uint64_t)> resume) {
  resume_ = std::move(resume);
}

bool owner_side::take_batch() {
  if (!any_delivered_.load(std::memory_order_acquire)) return false;  // no lock for nothing
  for (auto& b : taking_) b.clear();
  taking_batch_ = taking_at_ = 0;
  {
    std::lock_guard guard(lock_);
    if (delivered_.empty()) return false;
    for (auto& b : taking_)
      if (spare_.size() < keep_batches) spare_.push_back(std::move(b));
    taking_.clear();
    std::swap(taking_, delivered_);
    any_delivered_.store(false, std::memory_order_relaxed);
    takes_.fetch_add(1, std::memory_order_relaxed);
  }
  for (auto& b : taking_) resuming_.insert(resuming_.end(), b.stopped.begin(), b.stopped.end());
  std::sort(resuming_.begin(), resuming_.end());
  resuming_.erase(std::unique(resuming_.begin(), resuming_.end()), resuming_.end());
  if (resume_)
    for (auto id : resuming_) resume_(id);
  resuming_.clear();
  return true;
}

void owner_side::wake() {
  wakeup w;
  {
    std::lock_guard guard(lock_);
    w = wake_;
  }
  wake_with(w);
}

void owner_side::wake_with(const wakeup& w) {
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
  while (taking_batch_ == taking_.size() || taking_at_ == taking_[taking_batch_].events.size()) {
    if (taking_batch_ < taking_.size()) {
      ++taking_batch_;
      taking_at_ = 0;
    } else if (!take_batch()) {
      return std::nullopt;
    }
  }
  auto& batch = taking_[taking_batch_];
  const auto& q = batch.events[taking_at_++];
  const auto* bytes = batch.bytes.data() + q.at;
  event e{q.what, q.player, {}, {}};
  if (e.what == event::type::message) {
    e.data.assign(bytes, bytes + q.size);
    return e;
  }
  e.name.assign(reinterpret_cast<const char*>(bytes), q.size);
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
  delivered_.clear();  // the room's links are closed: none is read again
  any_delivered_.store(false, std::memory_order_relaxed);
  taking_.clear();
  taking_batch_ = taking_at_ = 0;
  roster_.clear();
}

}  // namespace zv::net
