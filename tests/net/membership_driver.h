#pragma once
// Drives a membership core the way the I/O layer does, without any socket: links are numbers,
// frames are handed in, and the actions that come out are sorted per link for the test to read.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/net/membership.h"

namespace zv::net::testing {

inline const guid core_app = *guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");
inline const guid core_room = *guid::parse("{00000000-1111-2222-3333-444455556666}");
// The secret of every room the driver's core hosts or joins.
inline const wire::secret_bytes room_secret{0x5E, 0xC2, 0xE7, 0x00, 0x01};
constexpr std::uint16_t own_port = 7000;

class driver {
 public:
  driver();

  membership core;

  // Everything the core asked for, kept until taken.
  std::map<link_id, std::vector<wire::frame>> sent;  // data frames appear as wire::data
  std::vector<event> events;
  std::set<link_id> closed;
  std::map<link_id, liveness> watched;  // how each link is watched now
  std::map<link_id, membership::endpoint> dials;
  std::map<timer, std::chrono::milliseconds> timers;  // armed and not yet fired or disarmed
  std::vector<open_result> opened;
  std::vector<player_result> created;
  int searches = 0;
  int probes = 0;  // looks for other hosts of our room
  bool left = false;

  // Collects the actions of the last step.
  void take();

  // Steps, each followed by take().
  void frame(link_id l, wire::frame f);
  void lost(link_id l);
  void fire(timer_kind kind, std::uint64_t subject = 0);
  link_id accept(std::uint32_t ipv4 = 0x0A000002);  // an incoming connection

  // ---- rooms ready to be tested
  // A hosted room with our own player; returns its id.
  std::uint32_t host_room(std::uint32_t max_players = 0);
  struct member_link {
    link_id link;
    std::uint32_t id;
  };
  // A member joins the hosted room and creates a player (id 0 with with_player false).
  member_link join_member(const std::string& name, bool with_player = true,
                          std::uint32_t ipv4 = 0x0A000002);

  // A join under way: the host (10.0.0.1:5000) dialled and connected; returns the host link.
  link_id reach_host();
  // A joined room as a member: the roster given, then our own player; returns the host link.
  // What happened on the way is cleared.
  link_id join_room(std::vector<wire::member> roster, std::uint32_t host_id, std::uint32_t own_id,
                    std::vector<wire::pair_token> tokens = {});
  // A mesh link from player `from` presenting `token`; returns its link.
  link_id mesh_from(std::uint32_t from, std::uint64_t token);

  // ---- another host of the room, as the core sees it
  // Its answer to our probe of that nonce, proven with `secret`.
  static membership::host_answer answer_from(membership::endpoint at, std::uint32_t host,
                                             std::span<const std::uint8_t> probe,
                                             const wire::secret_bytes& secret = room_secret);
  // Its standing for the check we asked on link l (the challenge of our hello there), proven
  // with `secret` over a link of that binding.
  wire::standing standing_for(link_id l, wire::standing s,
                              const wire::secret_bytes& secret = room_secret,
                              const room_proof::binding& binding = {}) const;

  // ---- reading what happened
  // The frames of type T sent on link l since the last clear.
  template <class T>
  std::vector<T> frames(link_id l) const {
    std::vector<T> out;
    if (auto it = sent.find(l); it != sent.end())
      for (auto& f : it->second)
        if (auto* x = std::get_if<T>(&f)) out.push_back(*x);
    return out;
  }
  std::size_t count(event::type what, std::uint32_t player) const;
  void clear();  // forgets what was collected (not the armed timers)

  std::uint64_t next_token = 1000;
  std::uint8_t next_random = 1;  // a challenge's bytes count up
  link_id next_accepted = 1;
};

wire::hello join_hello();
wire::hello peer_hello(std::uint32_t player, std::uint64_t token);

}  // namespace zv::net::testing
