#include "platform/nats/membership.h"

#include <algorithm>

namespace zv::net::nats {

membership::change membership::apply(std::string_view token, std::uint64_t revision,
                                     const std::optional<entry>& value) {
  if (revision <= read_up_to_) return change::none;  // read already (a consumer that restarted)
  read_up_to_ = revision;
  player* p = lookup_token(token);
  if (p) p->revision = revision;
  if (!value) return change::none;
  if (value->what == entry::state::present) {
    // An entry is created once; a player writes it again only to undo a stranger's write.
    const std::uint64_t id = value->id != 0 ? value->id : revision;
    if (p || id > revision || id > 0xFFFFFFFFu || find(static_cast<std::uint32_t>(id)) ||
        gone_.count(static_cast<std::uint32_t>(id)))
      return change::none;
    const player fresh{static_cast<std::uint32_t>(id), value->name, std::string(token), revision,
                       false};
    // In order of arrival, also when an entry written again comes after later players' entries.
    const auto at = std::find_if(players_.begin(), players_.end(),
                                 [&](const player& q) { return q.id > fresh.id; });
    last_changed_ = fresh.id;
    players_.insert(at, fresh);
    return change::arrived;
  }
  if (!p) return change::none;
  last_changed_ = p->id;
  if (value->what == entry::state::removed) return change::removed;  // the caller takes it out
  if (p->leaving) return change::none;
  p->leaving = true;
  return change::leaving;
}

void membership::drop(std::uint32_t id) {
  gone_.insert(id);
  std::erase_if(players_, [&](const player& p) { return p.id == id; });
}

const membership::player* membership::find(std::uint32_t id) const {
  // Kept in order of arrival, which is the order of ids: every record looks its sender up here.
  const auto it = std::lower_bound(players_.begin(), players_.end(), id,
                                   [](const player& p, std::uint32_t v) { return p.id < v; });
  return it == players_.end() || it->id != id ? nullptr : &*it;
}

membership::player* membership::lookup_token(std::string_view token) {
  const auto it = std::find_if(players_.begin(), players_.end(),
                               [&](const player& p) { return p.token == token; });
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
  return static_cast<std::size_t>(
      std::count_if(players_.begin(), players_.end(), [](const player& p) { return !p.leaving; }));
}

}  // namespace zv::net::nats
