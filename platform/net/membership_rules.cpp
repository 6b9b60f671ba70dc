#include "platform/net/membership_rules.h"

#include <array>

namespace zv::net {

namespace {

constexpr unsigned bit(link_role r) { return 1u << static_cast<unsigned>(r); }

constexpr unsigned incoming = bit(link_role::incoming), joining = bit(link_role::joining),
                   to_host = bit(link_role::to_host), of_member = bit(link_role::of_member),
                   mesh = bit(link_role::mesh), waiting = bit(link_role::waiting),
                   checking = bit(link_role::checking);

// Indexed like wire::frame: the links each frame type may arrive on.
constexpr std::array<unsigned, std::variant_size_v<wire::frame>> arrives_on{
    incoming,                              // hello: the first frame of whoever connected
    joining,                               // welcome: from the host we are joining
    joining,                               // refuse: likewise
    of_member,                             // create_player: a member to its host
    to_host,                               // player_created: the host to its member
    to_host,                               // player_added
    to_host,                               // player_removed
    to_host | of_member | mesh | waiting,  // data: between players
    incoming | joining | to_host | of_member | mesh | waiting | checking,  // ping
    of_member | mesh | waiting,  // leave: a member to its host; a player's last word
    to_host | mesh,              // host_changed: a successor over its mesh link
    of_member,                   // link_lost: a member to its host
    to_host,                     // relink: the host to its member
    checking,                    // standing: a host we asked where we stand
    to_host,                     // moved: our host, whose side yields to another
};

}  // namespace

bool may_arrive(wire::frame_type type, link_role on) {
  return (arrives_on[static_cast<std::size_t>(type) - 1] & bit(on)) != 0;
}

bool may_arrive(const wire::frame& f, link_role on) {
  return may_arrive(static_cast<wire::frame_type>(f.index() + 1), on);
}

}  // namespace zv::net
