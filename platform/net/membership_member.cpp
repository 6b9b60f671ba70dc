// A member's side: joining, our own player, and what the host tells us about the others.
#include "platform/net/membership.h"

#include <algorithm>
#include <map>
#include <utility>

namespace zv::net {

namespace {
status to_status(wire::refuse_reason r) {
  switch (r) {
    case wire::refuse_reason::not_found: return status::not_found;
    case wire::refuse_reason::room_full: return status::room_full;
    default: return status::refused;
  }
}
}  // namespace

void membership::found(std::optional<endpoint> host) {
  if (state_ != room_state::joining) return;
  if (!host) return join_failed(status::not_found);
  dial_host(*host, true);
}

void membership::dial_host(endpoint host, bool searched) {
  join_searched_ = searched;
  join_endpoint_ = host;
  host_link_ = new_link(link_role::joining);
  out(act::dial{host_link_, host.ipv4, host.port});
}

// The host holds as many newcomers as it takes just now.
void membership::host_busy(link_id l) {
  close_link(l, false);
  host_link_ = 0;
  ask_again_later();
}

// A crowd that arrives at once is taken in turn: each of its joiners asks again after a pause
// that doubles (200 ms to 3.2 s), half of it drawn at random so that the crowd's second asks do
// not come together again, until the join's patience is spent (join_given_up).
void membership::ask_again_later() {
  auto base = std::min(2 * retry_pause * (1 << std::min(join_attempt_++, 4)), max_join_pause);
  auto pause = base / 2 + std::chrono::milliseconds(config_.token() % (base.count() / 2));
  out(act::arm{{timer_kind::retry_join, 0}, pause});
}

// A host that turns our key down holds another site's key, or is a copy of another version:
// unlike a busy host, asking it again changes nothing, so the join ends at once and says why.
// On any other link this is one more way for it to break.
void membership::key_refused(link_id l) {
  auto* info = find_link(l);
  if (!info || info->role != link_role::joining || l != host_link_) return lost(l);
  links_.erase(l);
  host_link_ = 0;
  join_failed(status::key_differs);
}

void membership::join_failed(status code) {
  if (std::exchange(rejoining_, false)) return lose_session();
  opening_ = false;
  leave_room();
  out(act::opened{{code, {}}});
}

void membership::on_joining_frame(link_id l, wire::frame& f) {
  if (auto* w = std::get_if<wire::welcome>(&f)) return on_welcome(l, *w);
  if (auto* r = std::get_if<wire::refuse>(&f)) {
    // A remembered endpoint may now belong to another room: look for this one afresh.
    if (r->reason == wire::refuse_reason::not_found && !join_searched_) {
      close_link(l, false);
      host_link_ = 0;
      return out(act::find_room{});
    }
    if (r->reason == wire::refuse_reason::busy) return host_busy(l);
    return join_failed(to_status(r->reason));
  }
  drop(l);
}

void membership::on_welcome(link_id l, wire::welcome& w) {
  if (state_ != room_state::joining || l != host_link_) return drop(l);
  // A room that puts more players on one machine than a machine holds (its host's own excepted)
  // would have us hammer that address: not a room we join.
  std::map<std::uint32_t, std::size_t> per_address;
  auto host_address = substitute_address(0);
  for (auto& m : w.roster)
    if (auto a = substitute_address(m.ipv4);
        a != host_address && ++per_address[a] > max_players_per_address)
      return join_failed(status::refused);
  out(act::disarm{{timer_kind::join_given_up, 0}});
  links_[l].role = link_role::to_host;
  watch_as_its_role(l);
  state_ = room_state::member;
  room_name_ = std::move(w.room_name);
  max_players_ = w.max_players;
  epoch_ = w.epoch;
  flags_ = w.flags;
  host_player_ = w.host_player;
  open_result result;
  for (auto& m : w.roster) {
    if (find_peer(m.id)) continue;
    peer p{m.id, m.name, substitute_address(m.ipv4), m.port};
    if (m.id == host_player_) p.conn = host_link_;
    roster_.push_back(std::move(p));
    result.players.push_back({m.id, m.name});
  }
  opening_ = false;
  out(act::changed{});
  if (rejoining_) {
    // No owner waits for this step: our player comes back under the name it had.
    creating_ = true;
    return out(act::send{host_link_, wire::create_player{own_name_}});
  }
  out(act::opened{std::move(result)});
}

void membership::on_host_frame(link_id l, wire::frame& f) {
  if (auto* a = std::get_if<wire::player_added>(&f)) {
    on_player_added(*a);
  } else if (auto* r = std::get_if<wire::player_removed>(&f)) {
    on_player_removed(r->id);
  } else if (auto* c = std::get_if<wire::player_created>(&f)) {
    if (creating_) on_player_created(*c);
  } else if (auto* h = std::get_if<wire::host_changed>(&f)) {
    on_host_changed(l, *h);
  } else if (auto* r = std::get_if<wire::relink>(&f)) {
    on_relink(*r);
  } else if (auto* m = std::get_if<wire::moved>(&f)) {
    if (own_id_) merge_into({substitute_address(m->ipv4), m->port});
  }
}

void membership::on_player_created(wire::player_created& c) {
  creating_ = false;
  bool rejoined = std::exchange(rejoining_, false);
  if (c.id == 0) {
    if (rejoined) return lose_session();
    return out(act::player_done{{status::room_full, 0}});
  }
  // The room we were sent to must be ours: its host holds the secret we hold.
  if (rejoined && c.room_secret != secret_) return lose_session();
  secret_ = c.room_secret;
  own_id_ = c.id;
  for (auto& t : c.tokens) expected_tokens_[t.player] = t.token;
  out(act::changed{});
  if (rejoined) {
    // The owner learns its new id first, then meets the room's players as arrivals.
    push({event::type::rejoined, own_id_, own_name_, {}});
    for (auto& p : roster_) push({event::type::player_added, p.id, p.name, {}});
  } else {
    out(act::player_done{{status::ok, own_id_}});
  }
  // Links from players that were quicker than the host's answer.
  std::vector<link_id> early;
  for (auto& [l, info] : links_)
    if (info.role == link_role::waiting) early.push_back(l);
  for (auto l : early)
    if (!take_waiting(l)) drop(l);
}

void membership::on_player_added(wire::player_added& a) {
  if (a.who.id == own_id_ || find_peer(a.who.id)) return;
  peer p{a.who.id, a.who.name, substitute_address(a.who.ipv4), a.who.port};
  if (!a.is_host && crowded(p.ipv4)) return;
  if (a.is_host) {
    p.conn = host_link_;
    host_player_ = a.who.id;
  }
  roster_.push_back(std::move(p));
  out(act::changed{});
  if (!rejoining_) push({event::type::player_added, a.who.id, a.who.name, {}});
  if (!a.is_host && a.token && own_id_) dial_peer(a.who.id, a.token);
}

void membership::on_player_removed(std::uint32_t id) {
  if (id == own_id_) return lose_session();  // the host put us out
  auto* p = find_peer(id);
  if (!p) return;
  bool held = std::any_of(links_.begin(), links_.end(), [&](auto& entry) {
    return entry.second.role == link_role::waiting && entry.second.player == id;
  });
  bool coming = !p->conn && expected_tokens_.contains(id);
  auto* conn = find_link(p->conn);
  if (held || coming || (conn && conn->role == link_role::mesh)) {
    // Its data may still be on the way over the direct link: the player goes when that link
    // ends (it closes it when it leaves, or the keep-alive gives up on it). A link it was still
    // opening to us when it left has been opened before its leave reached the host, so it
    // arrives soon; if it never does (the player died first), give up on it.
    p->departing = true;
    if (coming) give_up_on_link(id);
    // A player that left says so and closes its link; one the host found dead or unreachable
    // never will: its link is given up once it has been silent for a while.
    if (conn && conn->role == link_role::mesh) out(act::watch{p->conn, liveness::departing});
    return;
  }
  remove_peer(id, true);
}

// The host has us open the link to a player again (we reported it broken, or it did). Whatever
// link we still hold to it is broken at the other end: the new one replaces it, and what we send
// meanwhile waits for it.
void membership::on_relink(const wire::relink& r) {
  auto* p = find_peer(r.player);
  if (!p || p->departing || r.player == host_player_ || own_id_ == 0) return;
  if (auto* l = find_link(p->conn); l && l->role == link_role::mesh) close_link(p->conn, false);
  if (p->dial_link) close_link(std::exchange(p->dial_link, 0), false);
  p->conn = 0;
  p->connecting = false;
  out(act::disarm{{timer_kind::retry_dial, r.player}});
  if (r.dial) {
    p->attempt = 0;
    return dial_peer(r.player, r.token);
  }
  expected_tokens_[r.player] = r.token;
  std::vector<link_id> early;  // its connection may have come before this order
  for (auto& [l, info] : links_)
    if (info.role == link_role::waiting && info.player == r.player) early.push_back(l);
  for (auto l : early) take_waiting(l);
}

bool membership::crowded(std::uint32_t ipv4) const {
  if (ipv4 == substitute_address(0)) return false;
  std::size_t n = 0;
  for (auto& p : roster_) n += p.ipv4 == ipv4;
  return n >= max_players_per_address;
}

// Addresses in the roster are as the host sees them: "0" is the host itself, and a loopback
// address is a player on the host's machine, which others reach at the host's address.
std::uint32_t membership::substitute_address(std::uint32_t ipv4) const {
  auto it = links_.find(host_link_);
  std::uint32_t host = it == links_.end() ? 0 : it->second.ipv4;
  if (ipv4 == 0) return host;
  if ((ipv4 >> 24) == 127 && host != 0 && (host >> 24) != 127) return host;
  return ipv4;
}

}  // namespace zv::net
