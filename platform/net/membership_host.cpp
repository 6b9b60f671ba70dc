// The host's side: admitting players, handing out ids and pair tokens, removing players.
#include "platform/net/membership.h"

#include <algorithm>

namespace zv::net {

void membership::on_member_frame(link_id l, wire::frame& f) {
  auto player = links_[l].player;
  if (auto* d = std::get_if<wire::data>(&f)) {
    if (own_id_ && player) push({event::type::message, player, {}, std::move(d->bytes)}, l);
  } else if (std::holds_alternative<wire::ping>(f)) {
  } else if (auto* c = std::get_if<wire::create_player>(&f)) {
    if (player == 0) host_create_player(l, c->name);
  } else if (std::holds_alternative<wire::leave>(f)) {
    close_link(l, true);
    if (player) host_remove(player, false);
  } else if (auto* lost = std::get_if<wire::link_lost>(&f)) {
    if (lost->id != own_id_ && lost->id != player && find_peer(lost->id)) host_remove(lost->id, true);
  } else {
    drop(l);
  }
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
      if (info.role == link_role::of_member) out(act::send{l, wire::player_added{{id, 0, listen_port_, name}, 0, true}});
    out(act::changed{});
    return id;
  }
  auto& newcomer = links_[requester];
  newcomer.player = id;
  wire::member who{id, newcomer.ipv4, newcomer.listen_port, name};
  // Every other player connects to the newcomer and proves itself with a token made for that
  // pair alone, so nobody can pass for another player.
  wire::player_created created{id, {}};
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
