#include "platform/nats/membership.h"

#include <algorithm>

namespace zv::net::nats {

membership::change membership::apply(std::string_view token, std::uint64_t revision,
                                     const std::optional<entry>& value) {
  if (revision <= read_up_to_) return change::none;  // read already (a consumer that restarted)
  read_up_to_ = revision;
  player* p = lookup_token(token);
  if (!value) {
    if (!p || p->leaving) return change::none;
    p->leaving = true;
    last_changed_ = p->id;
    return change::leaving;
  }
  if (value->removed) {
    if (!p) return change::none;
    last_changed_ = p->id;
    return change::removed;  // the caller takes it out, once it has said so
  }
  if (p || revision > 0xFFFFFFFFu) return change::none;  // an entry is created once
  players_.push_back({static_cast<std::uint32_t>(revision), value->name, std::string(token), false});
  last_changed_ = players_.back().id;
  return change::arrived;
}

void membership::drop(std::uint32_t id) {
  std::erase_if(players_, [&](const player& p) { return p.id == id; });
}

const membership::player* membership::find(std::uint32_t id) const {
  const auto it = std::find_if(players_.begin(), players_.end(), [&](const player& p) { return p.id == id; });
  return it == players_.end() ? nullptr : &*it;
}

membership::player* membership::lookup_token(std::string_view token) {
  const auto it =
      std::find_if(players_.begin(), players_.end(), [&](const player& p) { return p.token == token; });
  return it == players_.end() ? nullptr : &*it;
}

const membership::player* membership::find_token(std::string_view token) const {
  return const_cast<membership*>(this)->lookup_token(token);
}

std::optional<std::size_t> membership::rank(std::uint32_t id) const {
  std::size_t place = 0;
  for (const auto& p : players_) {
    if (p.leaving) continue;
    if (p.id == id) return place;
    ++place;
  }
  return std::nullopt;
}

std::size_t membership::present() const {
  return static_cast<std::size_t>(std::count_if(players_.begin(), players_.end(), [](const player& p) { return !p.leaving; }));
}

}  // namespace zv::net::nats
