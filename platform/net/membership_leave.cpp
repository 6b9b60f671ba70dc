// Departures: players that leave us, and our own leave.
#include "platform/net/membership.h"

#include <utility>

namespace zv::net {

// The player leaves: its link ends right after this, and the player goes with it. Without this
// word the end of the link would look like a broken mesh, which we would report to the host, and
// the host could then remove the player before it has read the player's last data.
void membership::on_mesh_leave(link_id l) {
  auto* p = find_peer(links_[l].player);
  if (!p || p->conn != l) return;
  p->departing = true;
}

void membership::give_up_on_link(std::uint32_t id) {
  out(act::arm{{timer_kind::give_up, id}, config_.connect_timeout});
}

void membership::leave() {
  if (state_ == room_state::idle) return out(act::left{});
  leaving_ = true;
  out(act::arm{{timer_kind::leave, 0}, config_.connect_timeout});
  leave_when_flushed();
}

void membership::leave_now() { leave_room(); }

// Before we leave, every link still being opened is finished, either way, and the data already
// sent to a player whose link is not up yet goes out: a player who leaves never leaves another
// waiting for a link that will not come, nor loses its last lines. The leave is bounded by the
// connect timeout.
void membership::leave_when_flushed() {
  if (!leaving_) return;
  for (auto& p : roster_)
    if (p.connecting || (!p.backlog.empty() && expected_tokens_.contains(p.id))) return;
  leave_room();
}

void membership::leave_room() {
  leaving_ = false;
  if (state_ == room_state::idle) return out(act::left{});
  if (own_id_ && host_link_) {
    auto* l = find_link(host_link_);
    if (l && l->role == link_role::to_host) out(act::send{host_link_, wire::leave{}});
  }
  for (auto& [l, info] : links_) {
    if (info.role == link_role::mesh) out(act::send{l, wire::leave{}});
    out(act::close{l, true});  // what was sent before the leave still goes out
  }
  clear_room();
  state_ = room_state::idle;
  secret_ = {};
  own_name_.clear();
  room_name_.clear();
  max_players_ = 0;
  out(act::changed{});
  if (std::exchange(creating_, false)) out(act::player_done{{status::connection_failed, 0}});
  if (std::exchange(opening_, false)) out(act::opened{{status::connection_failed, {}}});
  out(act::left{});  // also stops answering searches and every timer of the room
}

// Forgets the links, the players and our place among them; the room's identity stays.
void membership::clear_room() {
  links_.clear();
  roster_.clear();
  ++departures_;
  host_link_ = 0;
  expected_tokens_.clear();
  held_changes_.clear();
  reports_.clear();
  relinking_.clear();
  relinked_pairs_.clear();
  dials_.clear();
  dial_queue_.clear();
  probing_ = false;
  join_attempt_ = 0;
  own_id_ = 0;
  host_player_ = 0;
  candidate_ = 0;
  epoch_ = 0;
}

void membership::lose_session() {
  rejoining_ = false;
  leave_room();
  push({event::type::session_lost, 0, {}, {}});
}

}  // namespace zv::net
