/*
 * Decides what one participant of a room does, without touching a socket or a clock: each step
 * changes the state here and hands its consequences to out() as acts. The owner's calls (create,
 * join, add a player, send) are accepted or refused by state_. Timers come back through fired(),
 * which checks them against the state as it is by then. The roster ties each other player to its
 * link, its dial and the data that waits for that link; dials_ and dial_queue_ together ration how
 * many connections are opened at once.
 */
#include "platform/net/membership.h"

#include <algorithm>
#include <utility>

namespace zv::net {

namespace {
std::string cut(const std::string& s, std::size_t limit) {
  return s.substr(0, std::min(s.size(), limit));
}
}  // namespace

membership::membership(config c) : config_(std::move(c)) {}

// ---- the owner's steps ------------------------------------------------------------------------

void membership::create_room(const create_room_params& params, const guid& instance,
                             std::uint16_t listen_port) {
  // A refusal is only reported: the room already open or being joined stays as it was.
  if (state_ != room_state::idle) return out(act::opened{{status::bad_argument, {}}});
  application_ = params.application;
  instance_ = instance;
  room_name_ = cut(params.name, wire::max_room_name);
  max_players_ = params.max_players;
  flags_ = static_cast<std::uint8_t>((params.migrate_host ? wire::flag_migrate_host : 0) |
                                     (params.keep_alive ? wire::flag_keep_alive : 0));
  epoch_ = 1;
  next_counter_ = 1;
  listen_port_ = listen_port;
  config_.random(secret_);
  state_ = room_state::host;
  arm_probe();
  out(act::answer_search{true});
  out(act::changed{});
  out(act::opened{{status::ok, {}}});
}

void membership::join_room(const guid& application, const guid& instance, std::uint16_t listen_port,
                           std::optional<endpoint> remembered) {
  if (state_ != room_state::idle) return out(act::opened{{status::bad_argument, {}}});
  application_ = application;
  instance_ = instance;
  listen_port_ = listen_port;
  state_ = room_state::joining;
  opening_ = true;
  // One deadline for the whole attempt, armed before the dial or the search so that it also ends a
  // join nobody answers. Once state_ has left joining, fired() ignores it.
  out(act::arm{{timer_kind::join_given_up, 0}, config_.join_patience});
  if (remembered)
    dial_host(*remembered, false);
  else
    out(act::find_room{});
}

void membership::create_player(const std::string& given) {
  auto name = cut(given, wire::max_player_name);
  if (state_ != room_state::member && state_ != room_state::host)
    return out(act::player_done{{status::not_open, 0}});
  // own_id_ stays 0 until the host has answered, so creating_ is what stops a second request
  // meanwhile.
  if (own_id_ != 0 || creating_) return out(act::player_done{{status::bad_argument, 0}});
  if (state_ == room_state::host) {
    // The host grants its own player on the spot; an id of 0 means refused, and is told as
    // room_full.
    auto id = host_create_player(0, name);
    return out(act::player_done{{id ? status::ok : status::room_full, id}});
  }
  creating_ = true;
  own_name_ = name;
  out(act::send{host_link_, wire::create_player{name}});
}

void membership::send(std::uint32_t to, std::span<const std::uint8_t> payload) {
  if (own_id_ == 0 || state_ == room_state::idle || state_ == room_state::joining) return;
  // One act carries the payload for every open link, as a view of the caller's bytes; only a
  // backlog takes an encoded copy. Our own player is not in the roster, so sending to everybody
  // never comes back to us.
  act::send_data a{{}, payload};
  if (to == 0) {
    a.links.reserve(roster_.size());
    for (auto& p : roster_) deliver(p, payload, a.links);
  } else if (auto* p = find_peer(to)) {
    deliver(*p, payload, a.links);
  }
  if (!a.links.empty()) out(std::move(a));
}

// What a timer was armed for may be over when it fires, so the cases test the state again before
// acting. The subject is a player id for some kinds and a link id for others, such as playerless.
void membership::fired(const timer& t) {
  switch (t.kind) {
    case timer_kind::migration:
      if (state_ != room_state::migrating) return;
      // The candidate leaves the roster first, so that the next election runs without it.
      remove_peer(candidate_, true);
      return elect();
    case timer_kind::leave:
      if (leaving_) leave_room();
      return;
    case timer_kind::give_up: {
      auto id = static_cast<std::uint32_t>(t.subject);
      auto* p = find_peer(id);
      // A player that is no longer departing, or whose link came up after all, is kept.
      if (!p || !p->departing || p->conn) return;
      expected_tokens_.erase(id);
      return remove_peer(id, true);
    }
    case timer_kind::retry_dial: {
      auto id = static_cast<std::uint32_t>(t.subject);
      auto* p = find_peer(id);
      if (p && !p->conn && !p->dial_link) dial_peer(id, p->dial_token);
      return;
    }
    case timer_kind::reports: reports_.erase(static_cast<std::uint32_t>(t.subject)); return;
    case timer_kind::relink: return relink_ended(t.subject);
    case timer_kind::held_change:
      held_changes_.erase(static_cast<std::uint32_t>(t.subject));
      return;
    case timer_kind::playerless:
      if (auto* l = find_link(t.subject); l && l->role == link_role::of_member && l->player == 0)
        close_link(t.subject, true);
      return;
    case timer_kind::retry_join:
      if (state_ == room_state::joining && !host_link_) dial_host(join_endpoint_, join_searched_);
      return;
    case timer_kind::join_given_up:
      if (state_ != room_state::joining) return;
      // host_link_ is zeroed before the close, so nothing that runs during it still finds the old
      // link there.
      if (host_link_) close_link(std::exchange(host_link_, 0), false);
      return join_failed(status::connection_failed);
    case timer_kind::probe:
      if (state_ != room_state::host) return;
      probe_soon();
      return arm_probe();
  }
}

// ---- players and the data between them --------------------------------------------------------

membership::peer* membership::find_peer(std::uint32_t id) {
  // The result points into roster_: do not use it after remove_peer() has erased that player.
  for (auto& p : roster_)
    if (p.id == id) return &p;
  return nullptr;
}

std::uint32_t membership::player_count() const {
  // With three others in the roster this gives 4, or 3 while we have no player of our own.
  return static_cast<std::uint32_t>(roster_.size()) + (own_id_ ? 1 : 0);
}

std::optional<room_info> membership::room() const {
  if (!in_room()) return std::nullopt;
  return room_info{instance_, room_name_, player_count(), max_players_};
}

// A room can make us open a connection to every player it names: a bounded number at once, the
// rest in turn.
void membership::dial_peer(std::uint32_t id, std::uint64_t token) {
  // The id must be in the roster, as fired() makes sure before it calls.
  auto* p = find_peer(id);
  p->connecting = true;
  p->dial_token = token;
  // The queue holds ids, not pointers, since the player may be removed before its turn.
  if (dials_.size() >= max_dials) return dial_queue_.push_back(id);
  start_dial(*p);
}

void membership::start_dial(peer& p) {
  p.attempt += 1;
  auto l = new_link(link_role::dialing);
  links_[l].player = p.id;
  p.dial_link = l;
  dials_.insert(l);
  out(act::dial{l, p.ipv4, p.port});
}

void membership::next_dials() {
  while (dials_.size() < max_dials && !dial_queue_.empty()) {
    auto* p = find_peer(dial_queue_.front());
    dial_queue_.pop_front();
    // A player that left, got its link another way or is already being dialled is skipped without
    // using a slot: with one slot free and 5 (gone) and 7 queued, 7 is dialled in the same pass.
    if (p && p->connecting && !p->conn && !p->dial_link) start_dial(*p);
  }
}

void membership::attach(peer& p, link_id l) {
  p.conn = l;
  // Emptied as it is sent, so the backlog goes out once, ahead of data sent over this link later.
  if (!p.backlog.empty()) out(act::send_encoded{l, std::exchange(p.backlog, {})});
}

// A payload goes to exactly one place: the open link, the backlog, or nowhere if the player is
// departing or the backlog would pass max_backlog.
void membership::deliver(peer& p, std::span<const std::uint8_t> payload,
                         std::vector<link_id>& links) {
  if (p.departing) return;
  if (p.conn && is_open(p.conn))
    links.push_back(p.conn);
  else if (p.backlog.size() + payload.size() <= max_backlog)
    wire::encode_data(payload, p.backlog);  // the link to this player is not up yet
}

void membership::remove_peer(std::uint32_t id, bool announce_event) {
  auto it = std::find_if(roster_.begin(), roster_.end(), [&](const peer& p) { return p.id == id; });
  if (it == roster_.end()) return;
  // Moved out before the erase: the link and the name are still needed below.
  auto gone = std::move(*it);
  roster_.erase(it);
  ++departures_;
  // Only a mesh link belongs to this player alone; a link in another role is left open here.
  if (auto* l = find_link(gone.conn); l && l->role == link_role::mesh) close_link(gone.conn, false);
  if (id == host_player_) host_player_ = 0;
  reports_.erase(id);
  // The player also goes as a reporter, so its word no longer counts against those who remain.
  for (auto& [accused, reporters] : reports_) reporters.erase(id);
  std::erase_if(relinked_pairs_,
                [id](std::uint64_t pair) { return lower_of(pair) == id || higher_of(pair) == id; });
  held_changes_.erase(id);
  out(act::changed{});
  // While we rejoin, the owner has not yet met the players of the room we join.
  if (announce_event && !rejoining_) push({event::type::player_removed, gone.id, gone.name, {}});
}

void membership::push(event e, link_id from) { out(act::emit{std::move(e), from}); }

wire::hello membership::make_hello(wire::hello_kind kind) const {
  wire::hello h;
  h.application = application_;
  h.instance = instance_;
  h.kind = kind;
  h.listen_port = listen_port_;
  h.player = own_id_;
  return h;
}

}  // namespace zv::net
