// The host's side: admitting players, handing out ids and pair tokens, removing players.
#include "platform/net/membership.h"

#include <algorithm>

namespace zv::net {

void membership::on_member_frame(link_id l, wire::frame& f) {
  auto player = links_[l].player;
  if (auto* c = std::get_if<wire::create_player>(&f)) {
    if (player == 0) host_create_player(l, c->name);
  } else if (std::holds_alternative<wire::leave>(f)) {
    close_link(l, true);
    if (player) host_remove(player, false);
  } else if (auto* lost = std::get_if<wire::link_lost>(&f)) {
    on_link_lost(player, lost->id);
  }
}

// A member cannot reach another player. Its word alone removes nobody (it may be lying, or the
// one at fault): the host keeps a player that it reaches itself (a player it cannot reach is
// removed by its own keep-alive) and has the pair open their link again. Only when more than
// half of the accused player's fellows report it is it taken for unreachable and removed; and a
// report counts only once the pair has been told to link again: a newcomer that a crowd dials
// all at once may be too busy to end every handshake in time, but not that many again.
void membership::on_link_lost(std::uint32_t reporter, std::uint32_t accused) {
  auto* p = find_peer(accused);
  if (reporter == 0 || accused == reporter || accused == own_id_ || !p || !find_peer(reporter))
    return;
  if (relinked_pairs_.insert(pair_of(reporter, accused)).second)
    return order_relink(reporter, accused);
  auto& reporters = reports_[accused];
  if (reporters.empty()) out(act::arm{{timer_kind::reports, accused}, 2 * config_.connect_timeout});
  reporters.insert(reporter);
  if (2 * reporters.size() > player_count() - 1) {
    reports_.erase(accused);
    return host_remove(accused, true);
  }
  order_relink(reporter, accused);
}

// One order per pair at a time, at most every 2 * connect_timeout, so that reports cannot make
// the host flood a pair with orders. A reporter that reports the pair again while the order
// stands saw the ordered link fail as well (a newcomer in a crowd may be too busy to finish its
// handshakes): the pair is ordered again when the standing order ends, or it would never link.
// A report from the pair's other player while the order stands is about the link the order
// already replaces (it crossed the order): it asks for nothing more.
void membership::order_relink(std::uint32_t reporter, std::uint32_t accused) {
  const auto pair = pair_of(reporter, accused);
  if (auto it = relinking_.find(pair); it != relinking_.end()) {
    auto& order = it->second;
    if (!order.reporters.insert(reporter).second) order.again.insert(reporter);
    return;
  }
  relink_pair(pair, {reporter});
}

void membership::relink_pair(std::uint64_t pair, std::set<std::uint32_t> reporters) {
  const auto first = lower_of(pair), second = higher_of(pair);
  relinking_[pair] = {std::move(reporters), {}};
  out(act::arm{{timer_kind::relink, pair}, 2 * config_.connect_timeout});
  auto token = config_.token();
  // The one that waits hears first, so that the other's connection finds its token expected.
  out(act::send{find_peer(second)->conn, wire::relink{first, token, false}});
  out(act::send{find_peer(first)->conn, wire::relink{second, token, true}});
}

void membership::relink_ended(std::uint64_t pair) {
  auto it = relinking_.find(pair);
  if (it == relinking_.end()) return;
  auto order = std::move(it->second);
  relinking_.erase(it);
  auto* a = find_peer(lower_of(pair));
  auto* b = find_peer(higher_of(pair));
  if (order.again.empty() || state_ != room_state::host || !a || !b || !a->conn || !b->conn) return;
  relink_pair(pair, std::move(order.again));
}

std::uint32_t membership::host_create_player(link_id requester, const std::string& name) {
  if (full() || next_counter_ > max_counter || epoch_ > max_epoch) {
    if (requester) out(act::send{requester, wire::player_created{0, {}}});
    return 0;
  }
  std::uint32_t id = (epoch_ << counter_bits) | next_counter_++;
  if (!requester) {
    own_id_ = id;
    own_name_ = name;
    host_player_ = id;
    for (auto& [l, info] : links_)
      if (info.role == link_role::of_member)
        out(act::send{l, wire::player_added{{id, 0, listen_port_, name}, 0, true}});
    out(act::changed{});
    return id;
  }
  auto& newcomer = links_[requester];
  newcomer.player = id;
  wire::member who{id, newcomer.ipv4, newcomer.listen_port, name};
  // Every other player connects to the newcomer and proves itself with a token made for that
  // pair alone, so nobody can pass for another player.
  wire::player_created created{id, {}, secret_};
  std::vector<std::pair<link_id, std::uint64_t>> announce;
  for (auto& [l, info] : links_) {
    if (info.role != link_role::of_member || l == requester) continue;
    std::uint64_t token = info.player ? config_.token() : 0;
    if (token) created.tokens.push_back({info.player, token});
    announce.emplace_back(l, token);
  }
  out(act::send{requester, created});
  for (auto& [l, token] : announce) out(act::send{l, wire::player_added{who, token, false}});
  roster_.push_back({id, name, who.ipv4, who.port, requester});
  out(act::changed{});
  push({event::type::player_added, id, name, {}});
  return id;
}

void membership::host_remove(std::uint32_t id, bool tell_it) {
  auto* p = find_peer(id);
  if (!p) return;
  if (p->conn) {
    if (tell_it && is_open(p->conn)) out(act::send{p->conn, wire::player_removed{id}});
    close_link(p->conn, true);
    p->conn = 0;
  }
  for (auto& [l, info] : links_)
    if (info.role == link_role::of_member) out(act::send{l, wire::player_removed{id}});
  remove_peer(id, true);
}

bool membership::full() const { return max_players_ != 0 && player_count() >= max_players_; }

std::vector<wire::member> membership::roster_for_welcome() const {
  std::vector<wire::member> out;
  if (own_id_) out.push_back({own_id_, 0, listen_port_, own_name_});
  for (auto& p : roster_) out.push_back({p.id, p.ipv4, p.port, p.name});
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });  // arrival order
  return out;
}

}  // namespace zv::net
