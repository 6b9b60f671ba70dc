// Links coming and going, and every frame dispatched by what its link is to the room.
#include "platform/net/membership.h"
#include "platform/net/membership_rules.h"

#include <algorithm>
#include <utility>

namespace zv::net {

link_id membership::new_link(link_role role) {
  auto l = next_link_++;
  links_[l].role = role;
  return l;
}

membership::link_info* membership::find_link(link_id l) { return links_.find_info(l); }

// Only the links between the host and its members carry pings and have a deadline: the host
// finds a dead or unreachable player and removes it everywhere, so that an idle room costs a
// ping per member, not one per pair of players. A mesh link is watched only while its player
// is being taken over as the next host (elect()) or removed by the host (on_player_removed()).
void membership::watch_as_its_role(link_id l) {
  auto* info = find_link(l);
  if (!info) return;
  switch (info->role) {
    case link_role::to_host:
    case link_role::of_member: return out(act::watch{l, liveness::control});
    case link_role::mesh: return out(act::watch{l, liveness::quiet});
    case link_role::incoming:
    case link_role::joining:
    case link_role::dialing:
    case link_role::waiting:
    case link_role::checking: return;  // the handshake deadline still holds
  }
}

void membership::close_link(link_id l, bool flush) {
  if (links_.erase(l)) out(act::close{l, flush});
  if (dials_.erase(l)) next_dials();  // a dial we end in its handshake is told of no more
}

// A link that broke the protocol: closed at once, and its loss handled as if it had broken.
void membership::drop(link_id l) {
  auto it = links_.find(l);
  if (it == links_.end()) return;
  auto info = std::move(it->second);
  links_.erase(it);
  out(act::close{l, false});
  on_lost(l, std::move(info));
}

bool membership::playerless(const link_info& l) {
  return l.role == link_role::incoming || l.role == link_role::waiting ||
         (l.role == link_role::of_member && l.player == 0);
}

void membership::secured(link_id l, const room_proof::binding& binding) {
  if (auto* info = find_link(l)) info->binding = binding;
}

void membership::accepted(link_id l, std::uint32_t remote_ipv4) {
  if (!in_room()) return out(act::close{l, false});
  make_room_for();
  auto& info = links_[l];
  info.role = link_role::incoming;
  info.ipv4 = remote_ipv4;
}

// Connections without a player cost us and are nobody: when there are as many as we hold, the
// oldest one of the address that holds the most goes, so that one machine's flood cannot keep
// everybody else out.
void membership::make_room_for() {
  std::map<std::uint32_t, std::vector<link_id>> by_address;
  std::size_t all = 0;
  for (auto& [id, info] : links_)  // ascending ids: oldest first
    if (playerless(info)) by_address[info.ipv4].push_back(id), ++all;
  if (all < max_playerless) return;
  auto heaviest = std::max_element(by_address.begin(), by_address.end(), [](auto& a, auto& b) {
    return a.second.size() < b.second.size();
  });
  auto oldest = heaviest->second.front();
  out(act::send{oldest, wire::refuse{wire::refuse_reason::busy}});
  close_link(oldest, true);
}

bool membership::too_many_joined_from(std::uint32_t ipv4) const {
  std::size_t n = 0;
  for (auto& [id, info] : links_)
    if (info.ipv4 == ipv4 && info.role == link_role::of_member && info.player == 0) ++n;
  return n >= max_joined_per_address;
}

void membership::dialed(link_id l, bool connected, std::uint32_t remote_ipv4,
                        const room_proof::binding& binding) {
  if (dials_.erase(l)) next_dials();
  auto* info = find_link(l);
  if (!info) {
    if (connected) out(act::close{l, false});  // the room was left meanwhile
    return;
  }
  info->ipv4 = remote_ipv4;
  info->binding = binding;
  if (info->role == link_role::checking) {
    if (!connected) return void(links_.erase(l));
    auto hello = make_hello(wire::hello_kind::check);
    hello.challenge = info->challenge;
    return out(act::send{l, hello});
  }
  if (info->role == link_role::joining) {
    if (state_ != room_state::joining || l != host_link_) return close_link(l, false);
    if (!connected) {
      links_.erase(l);
      host_link_ = 0;
      // The directory may be stale (the room moved to a new host): look for it afresh once.
      return join_searched_ ? join_failed(status::connection_failed) : out(act::find_room{});
    }
    return out(act::send{l, make_hello(wire::hello_kind::join)});
  }
  auto id = info->player;
  auto* p = find_peer(id);
  if (!p || p->conn || p->dial_link != l) return close_link(l, false);
  p->dial_link = 0;
  if (!connected) {
    links_.erase(l);
    return dial_failed(*p);
  }
  p->connecting = false;
  info->role = link_role::mesh;
  auto hello = make_hello(wire::hello_kind::peer);
  hello.token = p->dial_token;
  out(act::send{l, hello});
  attach(*p, l);
  if (state_ == room_state::host) {  // we took over while this link was being opened
    info->role = link_role::of_member;
    info->listen_port = p->port;
    out(act::send{l, host_announcement()});
  }
  watch_as_its_role(l);
  leave_when_flushed();
}

// A newcomer takes a connection from every member at once; a busy machine may refuse, drop some,
// or not end their handshakes in time. Try again shortly before giving the player up.
void membership::dial_failed(peer& p) {
  if (p.attempt < connect_attempts)
    return out(act::arm{{timer_kind::retry_dial, p.id}, retry_pause * p.attempt});
  p.connecting = false;
  if (state_ == room_state::host)
    host_remove(p.id, false);
  else if (host_link_)
    out(act::send{host_link_, wire::link_lost{p.id}});
  leave_when_flushed();
}

void membership::frame(link_id l, wire::frame& f) {
  if (auto* d = std::get_if<wire::data>(&f)) return data(l, d->bytes);
  auto* info = find_link(l);
  if (!info) return;
  if (!may_arrive(f, info->role)) return drop(l);
  if (std::holds_alternative<wire::ping>(f)) return;
  switch (info->role) {
    case link_role::incoming: return on_hello(l, std::get<wire::hello>(f));
    case link_role::joining: return on_joining_frame(l, f);
    case link_role::to_host: return on_host_frame(l, f);
    case link_role::of_member: return on_member_frame(l, f);
    case link_role::mesh: return on_mesh_frame(l, f);
    case link_role::waiting:
      return;  // a leave: the link ends soon, and the player with it if it was leaving
    case link_role::checking: return on_standing(l, std::get<wire::standing>(f));
    case link_role::dialing: return drop(l);
  }
}

void membership::lost(link_id l) {
  auto it = links_.find(l);
  if (it == links_.end()) return;
  auto info = std::move(it->second);
  links_.erase(it);
  on_lost(l, std::move(info));
}

void membership::on_lost(link_id l, link_info info) {
  switch (info.role) {
    case link_role::joining:
      if (state_ != room_state::joining || l != host_link_) return;
      // The host took our connection and dropped it before its welcome: a host too busy to
      // finish the handshake in time, as one that answers busy (a search for it would go
      // unanswered just as well).
      host_link_ = 0;
      return ask_again_later();
    case link_role::to_host:
      if (l == host_link_) host_lost();
      return;
    case link_role::of_member:
      if (state_ == room_state::host && info.player) {
        host_remove(info.player, false);
        probe_soon();  // we may be the one cut off
      }
      return;
    case link_role::mesh: {
      auto* p = find_peer(info.player);
      if (!p || p->conn != l) return;
      bool candidate = state_ == room_state::migrating && info.player == candidate_;
      if (p->departing || candidate) {
        // A departed player's last data is read; or the player we took for the next host is
        // gone too, and another is chosen.
        remove_peer(info.player, true);
        if (candidate) elect();
        return;
      }
      p->conn = 0;
      // The host decides: it removes a player whom a member can no longer reach.
      if (state_ == room_state::member && host_link_)
        out(act::send{host_link_, wire::link_lost{info.player}});
      return;
    }
    case link_role::waiting: {
      // A player that left while its link waited for our own player to exist.
      auto* p = find_peer(info.player);
      if (p && p->departing && !p->conn) remove_peer(info.player, true);
      return;
    }
    case link_role::dialing: {
      // Connected, but lost before its handshake ended: a failed dial.
      if (dials_.erase(l)) next_dials();
      auto* p = find_peer(info.player);
      if (!p || p->dial_link != l) return;
      p->dial_link = 0;
      return dial_failed(*p);
    }
    case link_role::incoming:
    case link_role::checking: return;
  }
}

void membership::on_hello(link_id l, wire::hello& h) {
  if (h.magic != wire::session_magic) return drop(l);
  auto refuse = [&](wire::refuse_reason why) {
    out(act::send{l, wire::refuse{why}});
    close_link(l, true);
  };
  if (h.version != wire::version || h.application != application_)
    return refuse(wire::refuse_reason::refused);
  if (h.instance != instance_) return refuse(wire::refuse_reason::not_found);
  if (h.kind == wire::hello_kind::check) return on_check(l, h);
  auto& info = links_[l];
  if (h.kind == wire::hello_kind::join) {
    if (state_ != room_state::host) return refuse(wire::refuse_reason::not_found);
    if (full()) return refuse(wire::refuse_reason::room_full);
    if (too_many_joined_from(info.ipv4)) return refuse(wire::refuse_reason::busy);
    info.role = link_role::of_member;
    info.listen_port = h.listen_port;
    watch_as_its_role(l);
    // A member without a player hears of everybody and is nobody: it has a while to become one.
    out(act::arm{{timer_kind::playerless, l},
                 2 * (config_.connect_timeout + config_.keepalive_timeout)});
    out(act::send{l, wire::welcome{room_name_, max_players_, epoch_, host_player_, flags_,
                                   roster_for_welcome()}});
    return;
  }
  // A mesh link: only a player the host announced, presenting the token the host made for this
  // pair, is taken; anybody else claiming that id gets nothing. A link that may still become
  // right is held: one that came before our own player exists, or before the host's order to
  // link again reached us. Held links deliver nothing and end with the handshake deadline.
  auto* p = find_peer(h.player);
  if (!p || h.token == 0 || h.player == host_player_) return drop(l);
  info.player = h.player;
  info.listen_port = h.listen_port;
  info.token = h.token;
  info.role = link_role::waiting;
  if (own_id_ == 0 && !creating_) return drop(l);
  if (own_id_ != 0 && take_waiting(l)) leave_when_flushed();  // our leave may have waited for it
}

// A held mesh link is taken when its player has no link and its token is the one expected.
bool membership::take_waiting(link_id l) {
  auto& info = links_[l];
  auto it = expected_tokens_.find(info.player);
  auto* p = find_peer(info.player);
  if (it == expected_tokens_.end() || it->second != info.token || !p || p->conn) return false;
  expected_tokens_.erase(it);
  info.role = link_role::mesh;
  watch_as_its_role(l);
  attach(*p, l);
  for (auto& bytes : std::exchange(info.held, {}))
    push({event::type::message, info.player, {}, std::move(bytes)}, l);
  info.held_bytes = 0;
  return true;
}

// Data between players, from whoever the link is to the room: a message for the owner once our
// own player exists, held on a mesh link that is not taken yet.
void membership::data(link_id l, std::span<const std::uint8_t> bytes) {
  auto* info = find_link(l);
  if (!info) return;
  if (!may_arrive(wire::frame_type::data, info->role)) return drop(l);
  std::uint32_t player = 0;
  switch (info->role) {
    case link_role::to_host: player = host_player_; break;
    case link_role::of_member: player = info->player; break;
    case link_role::mesh:
      // Its player was looked up once since the last departure: a line costs no walk through
      // the roster.
      if (info->found_since != departures_) {
        if (!find_peer(info->player)) return;
        info->found_since = departures_;
      }
      player = info->player;
      break;
    case link_role::waiting: return hold(l, *info, bytes);
    default: return;
  }
  if (own_id_ && player) out(act::message{l, player, bytes});
}

void membership::on_mesh_frame(link_id l, wire::frame& f) {
  if (std::holds_alternative<wire::leave>(f)) {
    on_mesh_leave(l);
  } else if (auto* h = std::get_if<wire::host_changed>(&f)) {
    on_host_changed(l, *h);
  }
}

void membership::hold(link_id l, link_info& info, std::span<const std::uint8_t> bytes) {
  info.held_bytes += bytes.size();
  if (info.held_bytes > max_held_bytes) return drop(l);
  info.held.emplace_back(bytes.begin(), bytes.end());
}

}  // namespace zv::net
