// Host migration: the host is gone, and the earliest arrival still present takes over.
#include "platform/net/membership.h"

#include <algorithm>

namespace zv::net {

// The host is gone for us: the room goes on under the next host, and meanwhile we ask the old
// one where we stand. If it lives on and has put us out while we could not be reached, our side
// ends (membership_heal.cpp).
void membership::host_lost() {
  host_link_ = 0;
  if (!(flags_ & wire::flag_migrate_host) || own_id_ == 0) return lose_session();
  std::optional<endpoint> old_host;
  if (auto* p = find_peer(host_player_)) old_host = endpoint{p->ipv4, p->port};
  if (host_player_) remove_peer(host_player_, true);
  elect();
  if (old_host && in_room()) check_with(*old_host);
}

// The next host is the earliest arrival still present (the lowest id): every member comes to
// the same choice from the same roster, without a vote. A candidate that does not announce
// itself in time, or whose link breaks, is taken for gone, and the next one is awaited.
void membership::elect() {
  peer* next = nullptr;
  for (auto& p : roster_)
    if (p.id < own_id_ && !p.departing && (!next || p.id < next->id)) next = &p;
  if (!next) return become_host();
  state_ = room_state::migrating;
  candidate_ = next->id;
  // A candidate that died with the host must not hold the room up until the migration timer.
  if (auto* l = find_link(next->conn); l && l->role == link_role::mesh)
    out(act::watch{next->conn, liveness::control});
  out(act::changed{});
  out(act::arm{{timer_kind::migration, 0}, config_.connect_timeout + config_.keepalive_timeout});
  // It may have announced itself already, before we lost the host (or the earlier candidate).
  auto held = held_changes_.find(candidate_);
  if (held == held_changes_.end()) return;
  auto [l, frame] = std::move(held->second);
  held_changes_.erase(held);
  auto* info = find_link(l);
  if (info && info->player == candidate_) take_host_change(l, frame);
}

void membership::become_host() {
  out(act::disarm{{timer_kind::migration, 0}});
  state_ = room_state::host;
  ++epoch_;
  next_counter_ = 1;
  host_player_ = own_id_;
  candidate_ = 0;
  host_link_ = 0;
  held_changes_.clear();
  std::vector<std::uint32_t> unreachable;
  for (auto& p : roster_)
    if (!is_open(p.conn) && !p.connecting) unreachable.push_back(p.id);
  for (auto id : unreachable) remove_peer(id, true);
  // Links still being opened get the announcement once they are up (dialed()).
  auto changed = host_announcement();
  for (auto& p : roster_) {
    auto* l = find_link(p.conn);
    if (!l) continue;
    l->role = link_role::of_member;
    l->listen_port = p.port;
    watch_as_its_role(p.conn);
    out(act::send{p.conn, changed});
  }
  out(act::answer_search{true});
  out(act::changed{});
  push({event::type::host_changed, own_id_, own_name_, {}});
  arm_probe();
  probe_soon();  // the old host may live on, cut off from us
}

wire::host_changed membership::host_announcement() const {
  wire::host_changed changed{epoch_, own_id_, {own_id_}};
  for (auto& p : roster_) changed.roster.push_back(p.id);
  return changed;
}

// A host change counts only from the player the room's own rule chooses, with a later epoch,
// keeping us, and only once we have lost the old host ourselves: anybody else could otherwise
// take us out of the room with one frame. An announcement that comes early (we still have our
// host, or still await an earlier candidate) is kept for a while, and taken if its sender becomes
// our candidate in that time.
void membership::on_host_changed(link_id l, wire::host_changed& h) {
  auto sender = links_[l].player;
  bool keeps_us = std::find(h.roster.begin(), h.roster.end(), own_id_) != h.roster.end();
  if (own_id_ == 0 || h.host != sender || sender >= own_id_ || h.epoch <= epoch_ || !keeps_us)
    return;
  if (state_ == room_state::migrating && sender == candidate_) return take_host_change(l, h);
  held_changes_[sender] = {l, std::move(h)};
  out(act::arm{{timer_kind::held_change, sender},
               config_.connect_timeout + config_.keepalive_timeout});
}

void membership::take_host_change(link_id l, const wire::host_changed& h) {
  if (h.epoch <= epoch_) return;
  out(act::disarm{{timer_kind::migration, 0}});
  candidate_ = 0;
  auto old_link = host_link_;
  if (host_player_ && host_player_ != h.host) remove_peer(host_player_, true);
  if (old_link && old_link != l) close_link(old_link, false);
  host_link_ = l;
  links_[l].role = link_role::to_host;
  watch_as_its_role(l);
  host_player_ = h.host;
  epoch_ = h.epoch;
  state_ = room_state::member;
  std::vector<std::uint32_t> dropped;
  for (auto& p : roster_)
    if (std::find(h.roster.begin(), h.roster.end(), p.id) == h.roster.end())
      dropped.push_back(p.id);
  for (auto id : dropped) remove_peer(id, true);
  for (auto& p : roster_)
    if (!is_open(p.conn)) out(act::send{host_link_, wire::link_lost{p.id}});
  out(act::changed{});
  auto* p = find_peer(h.host);
  push({event::type::host_changed, h.host, p ? p->name : std::string(), {}});
}

}  // namespace zv::net
