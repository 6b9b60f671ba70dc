// Rooms that heal: a room split in two (its host or a member stopped for a while, the network
// cut in two) comes back to one. Whoever may have lost its way asks a host where it stands: a
// player whose host link broke asks that host, and a host asks every other host of its room that
// a search finds. The side that the room went on without joins it there, every player of that
// side under a new id; a player left alone, whom the room put out, ends its room. Nobody is left
// in a silent half-room. Asking changes nothing at the host asked: a stranger learns what a
// welcome would tell it, and removes nobody.
//
// Only a party of this room moves it: a host found by a search is asked only if its answer proves
// that it holds the room's secret, and a standing counts only with the proof of it made for our
// fresh challenge over the very link we asked on (room_proof.h). An insider of the site who was
// never a player here can make us do nothing of the kind.
#include <algorithm>

#include "platform/net/membership.h"

namespace zv::net {

void membership::check_with(endpoint host) {
  auto open = std::count_if(links_.begin(), links_.end(),
                            [](auto& entry) { return entry.second.role == link_role::checking; });
  if (static_cast<std::size_t>(open) >= max_checks || host.ipv4 == 0 || host.port == 0) return;
  auto l = new_link(link_role::checking);
  auto& info = links_[l];
  info.ipv4 = host.ipv4;
  info.listen_port = host.port;
  config_.random(info.challenge);
  out(act::dial{l, host.ipv4, host.port});
}

// A host tells whoever asks the room as it holds it, and closes.
void membership::on_check(link_id l, const wire::hello& h) {
  if (state_ != room_state::host || own_id_ == 0) {
    out(act::send{l, wire::refuse{wire::refuse_reason::not_found}});
    return close_link(l, true);
  }
  bool member = h.player != 0 && find_peer(h.player) != nullptr;
  wire::standing s{epoch_, own_id_, player_count(), member};
  s.proof = room_proof::for_standing(secret_, h.challenge, links_[l].binding, s);
  out(act::send{l, s});
  close_link(l, true);
}

// A standing that does not prove itself (made without the room's secret, for another challenge,
// or over another link, as a relay would pass it on) counts for nothing.
void membership::on_standing(link_id l, const wire::standing& s) {
  const auto& info = links_[l];
  endpoint asked{info.ipv4, info.listen_port};
  bool proven =
      room_proof::same(s.proof, room_proof::for_standing(secret_, info.challenge, info.binding, s));
  close_link(l, false);
  if (!proven || !in_room() || own_id_ == 0 || !yields_to(s)) return;
  // Alone, we are a player the room put out while it could not reach us: our room ends. A side
  // of several is a room of its own, and comes back whole.
  if (reach() > 1) return merge_into(asked);
  lose_session();
}

// The room went on without us when the host asked no longer counts us and holds more players
// than we reach; with as many, the side that has moved on to a later epoch, then the side of the
// earlier arrival, is the room. (The epoch alone says little: a player cut off from everybody
// takes over its own half-room of one.) Both sides of a split come to the same answer from the
// same figures, so exactly one of them ends.
bool membership::yields_to(const wire::standing& s) const {
  if (s.member) return false;
  auto mine = reach();
  if (s.players != mine) return s.players > mine;
  if (s.epoch != epoch_) return s.epoch > epoch_;
  return s.host < own_id_;
}

// The players we are in touch with, ourselves included: a host holds only those; a member
// counts those whose link is up.
std::uint32_t membership::reach() const {
  if (state_ == room_state::host) return player_count();
  std::uint32_t n = 1;
  for (auto& p : roster_) n += is_open(p.conn) ? 1 : 0;
  return n;
}

// Our side joins the room that went on: a host sends its members there first. Each player leaves
// this side without a word (its peers are moving too), tells its owner that the players it knew
// are gone, and joins the other host as a newcomer under the name it had; the owner then learns
// its new id and meets that room's players as arrivals. Ids of the two sides never mix: whoever
// comes over gets an id from the host of the room it joins.
void membership::merge_into(endpoint host) {
  if (state_ == room_state::host) {
    for (auto& [l, info] : links_)
      if (info.role == link_role::of_member && info.player)
        out(act::send{l, wire::moved{host.ipv4, host.port}});
    out(act::answer_search{false});
  }
  for (auto& [l, info] : links_) out(act::close{l, true});
  for (auto& p : roster_) push({event::type::player_removed, p.id, p.name, {}});
  clear_room();
  out(act::changed{});
  state_ = room_state::joining;
  rejoining_ = true;
  out(act::arm{{timer_kind::join_given_up, 0}, config_.join_patience});
  dial_host(host, true);
}

// A host looks for other hosts of its room now and then, and at once when it may have been cut
// off (it lost a member's link) or taken over from a host that may live on.
void membership::arm_probe() { out(act::arm{{timer_kind::probe, 0}, config_.keepalive_timeout}); }

void membership::probe_soon() {
  if (state_ != room_state::host || probing_) return;
  probing_ = true;
  out(act::probe_room{});
}

// Only hosts whose answers prove that they hold our room's secret, for our probe, are asked; an
// answer of our own, passed back to us from elsewhere, names ourselves.
void membership::found_hosts(std::span<const std::uint8_t> probe,
                             const std::vector<host_answer>& others) {
  probing_ = false;
  if (state_ != room_state::host) return;
  for (auto& a : others)
    if (proven(a, probe)) check_with(a.at);
}

bool membership::proven(const host_answer& a, std::span<const std::uint8_t> probe) const {
  return a.host != 0 && a.host != own_id_ &&
         room_proof::same(a.proof, room_proof::for_answer(secret_, probe, instance_, a.host));
}

wire::proof_bytes membership::answer_proof(std::span<const std::uint8_t> probe) const {
  return room_proof::for_answer(secret_, probe, instance_, own_id_);
}

}  // namespace zv::net
