#include "platform/nats/ordering.h"

namespace zv::net::nats {

std::vector<record> inbound_pair::take(record r) {
  std::vector<record> ready;
  if (r.seq < next_) return ready;  // had it already
  if (r.seq > next_) {
    const auto size = r.payload.size();
    if (!held_.count(r.seq) && held_.size() < max_held && held_bytes_ + size <= max_held_bytes) {
      held_bytes_ += size;
      held_.emplace(r.seq, std::move(r));
    }
    return ready;
  }
  ready.push_back(std::move(r));
  ++next_;
  for (auto it = held_.begin(); it != held_.end() && it->first <= next_;) {
    held_bytes_ -= it->second.payload.size();
    if (it->first == next_) {
      ready.push_back(std::move(it->second));
      ++next_;
    }
    it = held_.erase(it);
  }
  return ready;
}

std::uint64_t outbound_log::append(std::uint32_t to, record_kind kind,
                                   std::shared_ptr<const bytes> payload, steady::time_point now) {
  auto& p = pairs_[to];
  ++p.last;
  p.kept_records.push_back({now, kept{p.last, kind, std::move(payload)}});
  return p.last;
}

std::uint64_t outbound_log::last(std::uint32_t to) const {
  const auto it = pairs_.find(to);
  return it == pairs_.end() ? 0 : it->second.last;
}

std::optional<std::vector<outbound_log::kept>> outbound_log::since(std::uint32_t to,
                                                                   std::uint64_t seq) const {
  std::vector<kept> out;
  const auto it = pairs_.find(to);
  if (it == pairs_.end()) {
    if (seq <= 1) return out;
    return std::nullopt;
  }
  const auto& p = it->second;
  if (seq > p.last) return out;
  const std::uint64_t first =
      p.kept_records.empty() ? p.last + 1 : p.kept_records.front().second.seq;
  if (seq < first) return std::nullopt;
  for (auto k = p.kept_records.begin() + static_cast<std::ptrdiff_t>(seq - first);
       k != p.kept_records.end(); ++k)
    out.push_back(k->second);
  return out;
}

std::vector<std::uint32_t> outbound_log::recipients() const {
  std::vector<std::uint32_t> out;
  for (const auto& [to, p] : pairs_) out.push_back(to);
  return out;
}

void outbound_log::forget(std::uint32_t to) { pairs_.erase(to); }

void outbound_log::prune(steady::time_point now) {
  for (auto& [to, p] : pairs_)
    while (!p.kept_records.empty() && now - p.kept_records.front().first > keep_)
      p.kept_records.pop_front();
}

}  // namespace zv::net::nats
