#include "platform/nats/ordering.h"

namespace zv::net::nats {

std::vector<record> inbound_sender::take(record r) {
  std::vector<record> ready;
  if (r.known < own_) {
    // Sent before the sender knew us: not ours, but our part begins after it.
    if (next_ == 0 && r.seq > before_) before_ = r.seq;
    release(ready);
    return ready;
  }
  if (next_ == 0 && r.was < own_) next_ = r.seq;  // the first the sender sent knowing us
  if (next_ != 0 && r.seq < next_) return ready;  // had it already
  if (r.kind == record_kind::aside && r.to == own_) {
    // An aside to us only marks the place of a private line, which comes to our inbox itself.
  } else if (r.seq == next_) {
    if (r.kind != record_kind::aside) ready.push_back(std::move(r));
    ++next_;
  } else if (const auto size = r.payload.size(); !held_.count(r.seq) && held_.size() < max_held &&
                                                 held_bytes_ + size <= max_held_bytes) {
    held_bytes_ += size;
    held_.emplace(r.seq, std::move(r));
  }
  release(ready);
  return ready;
}

void inbound_sender::release(std::vector<record>& ready) {
  if (next_ == 0) {
    if (held_.empty() || held_.begin()->first != before_ + 1) return;
    next_ = before_ + 1;  // the one after the last that was not ours
  }
  for (auto it = held_.begin(); it != held_.end() && it->first <= next_;) {
    held_bytes_ -= it->second.payload.size();
    if (it->first == next_) {
      if (it->second.kind != record_kind::aside) ready.push_back(std::move(it->second));
      ++next_;
    }
    it = held_.erase(it);
  }
}

const outbound_log::kept& outbound_log::append(record_kind kind, std::uint32_t to,
                                               std::uint64_t known,
                                               std::shared_ptr<const bytes> payload,
                                               steady::time_point now) {
  kept_.push_back({now, kept{++last_, kind, to, known, last_known_, std::move(payload)}});
  last_known_ = known;
  return kept_.back().second;
}

std::uint64_t outbound_log::first_for(std::uint32_t player) const {
  const auto it = first_for_.find(player);
  return it == first_for_.end() ? 1 : it->second;
}

std::optional<std::vector<outbound_log::kept>> outbound_log::since(std::uint64_t seq) const {
  std::vector<kept> out;
  if (seq > last_) return out;
  const std::uint64_t first = kept_.empty() ? last_ + 1 : kept_.front().second.seq;
  if (seq < first) return std::nullopt;
  for (auto k = kept_.begin() + static_cast<std::ptrdiff_t>(seq - first); k != kept_.end(); ++k)
    out.push_back(k->second);
  return out;
}

void outbound_log::prune(steady::time_point now) {
  while (!kept_.empty() && now - kept_.front().first > keep_) kept_.pop_front();
}

}  // namespace zv::net::nats
