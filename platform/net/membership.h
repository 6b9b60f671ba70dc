#pragma once
// The room's membership as plain code: who is in the room, who hosts it, which link carries
// whose data, and every rule about joining, leaving, lost links and host migration. It owns no
// socket, clock or thread: the I/O layer (engine.h) feeds it what happened and carries out the
// actions it returns (membership_actions.h). Tests drive it the same way, through tables.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/membership_actions.h"
#include "platform/net/room_proof.h"

namespace zv::net {

// What a link is to the room; frames are dispatched by it.
enum class link_role {
  incoming,   // accepted, its hello not yet read
  joining,    // ours to the host, waiting for the welcome
  to_host,    // a member's control link (also the data link to the host's player)
  of_member,  // the host's link to a member (also the data link to its player)
  mesh,       // a data link between two players
  dialing,    // ours to a player, not connected yet
  waiting,    // a mesh hello that arrived before our own player existed
  checking,   // ours to a host, asking where we stand in its room
};

enum class room_state { idle, joining, member, host, migrating };

// Links by id, in ascending order, that keep the last one found at hand: frames come in runs
// from one link (a read), and a walk down the tree of a room's links costs a cache miss a level.
// Whatever erases goes through erase() and clear() here, which let go of it.
template <class Info>
class link_table : public std::map<link_id, Info> {
  using base = std::map<link_id, Info>;

 public:
  link_table() = default;
  link_table(const link_table& other) : base(other) {}
  link_table& operator=(const link_table& other) {
    last_ = nullptr;
    base::operator=(other);
    return *this;
  }
  Info* find_info(link_id l) {
    if (last_ && l == last_id_) return last_;
    auto it = base::find(l);
    if (it == base::end()) return nullptr;
    last_id_ = l;
    return last_ = &it->second;
  }
  template <class Key>
  auto erase(Key&& key) {
    last_ = nullptr;
    return base::erase(std::forward<Key>(key));
  }
  void clear() {
    last_ = nullptr;
    base::clear();
  }

 private:
  link_id last_id_ = 0;
  Info* last_ = nullptr;
};

class membership {
 public:
  struct config {
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds keepalive_timeout{4000};
    std::function<std::uint64_t()> token;  // nonzero random pair tokens
    // Random bytes for secrets: the room's own secret, a check's challenge.
    std::function<void(std::span<std::uint8_t>)> random;
    // How long a join keeps asking a host that answers busy or drops us before its welcome (a
    // crowd arriving at once is taken in turn): about as long as a user waits for a room.
    std::chrono::milliseconds join_patience{60000};
  };
  struct endpoint {
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
  };
  // A host of our room that answered our probe, as its answer says.
  struct host_answer {
    endpoint at;
    std::uint32_t host = 0;  // its own player
    wire::proof_bytes proof{};
  };

  explicit membership(config c);

  // The owner's steps. listen_port: where this session accepts mesh links.
  void create_room(const create_room_params& params, const guid& instance,
                   std::uint16_t listen_port);
  void join_room(const guid& application, const guid& instance, std::uint16_t listen_port,
                 std::optional<endpoint> remembered);
  void create_player(const std::string& name);
  void send(std::uint32_t to, std::span<const std::uint8_t> payload);
  void leave();      // once every link we are opening is settled (bounded by the connect timeout)
  void leave_now();  // at once

  // What the I/O layer saw.
  // binding: what the link's TLS session gives both its ends alike (room_proof.h), once its
  // handshake is over: told with dialed() for the links we open, secured() for those we accept.
  void accepted(link_id l, std::uint32_t remote_ipv4);
  void secured(link_id l, const room_proof::binding& binding);
  void dialed(link_id l, bool connected, std::uint32_t remote_ipv4,
              const room_proof::binding& binding = {});
  void found(std::optional<endpoint> host);  // the outcome of find_room
  // The outcome of probe_room: the answers to our probe of that nonce.
  void found_hosts(std::span<const std::uint8_t> probe, const std::vector<host_answer>& others);
  void frame(link_id l, wire::frame& f);
  // A data frame's bytes, read in place by the caller: valid until the actions are carried out.
  void data(link_id l, std::span<const std::uint8_t> bytes);
  void lost(link_id l);
  // The link's handshake failed because the peer turned our key down.
  void key_refused(link_id l);
  void fired(const timer& t);

  // The actions asked for since the last take; carried out in order by the caller.
  std::vector<action>& actions() { return out_; }

  // The room as it stands, for the owner's snapshot and for search answers.
  room_state state() const { return state_; }
  bool in_room() const {
    return state_ == room_state::member || state_ == room_state::host ||
           state_ == room_state::migrating;
  }
  std::optional<room_info> room() const;
  std::uint32_t own_player() const { return own_id_; }
  std::uint32_t host_player() const { return host_player_; }
  std::uint32_t player_count() const;
  const guid& application() const { return application_; }
  const guid& instance() const { return instance_; }
  // What our answer to a probe of that nonce shows: that we hold the room's secret.
  wire::proof_bytes answer_proof(std::span<const std::uint8_t> probe) const;

 private:
  struct peer {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    link_id conn = 0;                   // the link that carries this player's data
    std::vector<std::uint8_t> backlog;  // frames sent before that link was up
    bool connecting = false;            // we are opening the link to it
    bool departing = false;             // the host removed it; its link is read to the end
    int attempt = 0;                    // of the dial under way
    std::uint64_t dial_token = 0;       // the token that dial presents
    link_id dial_link = 0;              // the dial under way
  };
  struct link_info {
    link_role role = link_role::incoming;
    std::uint32_t player = 0;                     // the remote player on this link, 0 if none (yet)
    std::uint16_t listen_port = 0;                // where the remote side accepts mesh links
    std::uint32_t ipv4 = 0;                       // the remote address
    std::uint64_t token = 0;                      // waiting: the token it presented
    std::vector<std::vector<std::uint8_t>> held;  // waiting: its data, until the link is taken
    std::size_t held_bytes = 0;
    std::uint64_t found_since = 0;      // mesh: its player was in the roster after this departure
    room_proof::binding binding{};      // of its TLS session, once secured
    wire::challenge_bytes challenge{};  // checking: what the answer's proof must cover
  };
  struct held_change {  // a host announcement that came before we lost our host ourselves
    link_id link = 0;
    wire::host_changed frame;
  };

  // membership_links.cpp: links coming and going, and dispatch by role.
  link_id new_link(link_role role);
  static bool playerless(const link_info& l);
  void make_room_for();
  bool too_many_joined_from(std::uint32_t ipv4) const;
  link_info* find_link(link_id l);
  bool is_open(link_id l) const { return links_.contains(l); }
  void watch_as_its_role(link_id l);
  void close_link(link_id l, bool flush);
  void drop(link_id l);
  void dial_failed(peer& p);
  void on_hello(link_id l, wire::hello& h);
  void on_lost(link_id l, link_info info);
  void on_mesh_frame(link_id l, wire::frame& f);
  void hold(link_id l, link_info& info, std::span<const std::uint8_t> bytes);
  bool take_waiting(link_id l);  // a held mesh link whose token is now expected

  // membership_member.cpp: a member's side.
  void dial_host(endpoint host, bool searched);
  void host_busy(link_id l);
  void ask_again_later();
  void on_joining_frame(link_id l, wire::frame& f);
  void on_welcome(link_id l, wire::welcome& w);
  void join_failed(status code);
  void on_host_frame(link_id l, wire::frame& f);
  void on_player_created(wire::player_created& c);
  void on_player_added(wire::player_added& a);
  void on_player_removed(std::uint32_t id);
  void on_relink(const wire::relink& r);
  std::uint32_t substitute_address(std::uint32_t ipv4) const;
  bool crowded(std::uint32_t ipv4) const;  // already as many players there as a machine holds

  // membership_host.cpp: the host's side.
  void on_member_frame(link_id l, wire::frame& f);
  std::uint32_t host_create_player(link_id requester, const std::string& name);
  void host_remove(std::uint32_t id, bool tell_it);
  void on_link_lost(std::uint32_t reporter, std::uint32_t accused);
  void order_relink(std::uint32_t reporter, std::uint32_t accused);
  void relink_pair(std::uint64_t pair, std::set<std::uint32_t> reporters);
  void relink_ended(std::uint64_t pair);
  bool full() const;
  std::vector<wire::member> roster_for_welcome() const;

  // membership_migration.cpp: the host is gone; the earliest arrival takes over.
  void host_lost();
  void elect();
  void become_host();
  wire::host_changed host_announcement() const;
  void on_host_changed(link_id l, wire::host_changed& h);
  void take_host_change(link_id l, const wire::host_changed& h);

  // membership_heal.cpp: a room that was split comes back to one.
  void check_with(endpoint host);
  void on_check(link_id l, const wire::hello& h);
  void on_standing(link_id l, const wire::standing& s);
  bool proven(const host_answer& a, std::span<const std::uint8_t> probe) const;
  bool yields_to(const wire::standing& s) const;
  std::uint32_t reach() const;
  void merge_into(endpoint host);
  void clear_room();
  void probe_soon();
  void arm_probe();

  // membership_leave.cpp: departures, and leaving the room ourselves.
  void on_mesh_leave(link_id l);
  void give_up_on_link(std::uint32_t id);
  void leave_when_flushed();
  void leave_room();
  void lose_session();

  // membership.cpp: players and the data between them.
  peer* find_peer(std::uint32_t id);
  void dial_peer(std::uint32_t id, std::uint64_t token);
  void start_dial(peer& p);
  void next_dials();
  void attach(peer& p, link_id l);
  // Over its link when that is up (its id added to `links`), else into its backlog.
  void deliver(peer& p, std::span<const std::uint8_t> payload, std::vector<link_id>& links);
  void remove_peer(std::uint32_t id, bool announce_event);
  void push(event e, link_id from = 0);
  wire::hello make_hello(wire::hello_kind kind) const;
  template <class A>
  void out(A a) {
    out_.emplace_back(std::move(a));
  }

  // Player ids carry the host's epoch in the high byte: a host that took over can never hand
  // out an id that an earlier host gave, and ids grow in order of arrival.
  static constexpr std::uint32_t counter_bits = 24;
  static constexpr std::uint32_t max_counter = (1u << counter_bits) - 1;
  static constexpr std::uint32_t max_epoch = 255;
  static constexpr int connect_attempts = 3;
  static constexpr std::chrono::milliseconds retry_pause{100};
  static constexpr std::size_t max_held_bytes = 1 << 20;  // data on a mesh link not taken yet
  // What a stranger can make us hold. Connections without a player: at most this many joined
  // from one address and in all (a greeted link being the oldest of its address is the first
  // to go when the whole is reached), each for a bounded time.
  static constexpr std::size_t max_joined_per_address = 32;
  static constexpr std::size_t max_playerless = 128;
  // What a host can make us do: dials at once, and players on one machine other than its own.
  static constexpr std::size_t max_dials = 16;
  static constexpr std::size_t max_players_per_address = 64;
  static constexpr std::size_t max_backlog = 16u << 20;  // data for a player whose link is not up
  static constexpr std::chrono::milliseconds max_join_pause{3200};  // between two asks
  static constexpr std::size_t max_checks = 4;  // checks with other hosts at once

  const config config_;
  std::vector<action> out_;
  link_id next_link_ = 1ull << 62;  // above the numbers the I/O layer gives accepted links

  room_state state_ = room_state::idle;
  guid application_;
  guid instance_;
  std::string room_name_;
  std::uint32_t max_players_ = 0;
  std::uint8_t flags_ = 0;
  std::uint32_t epoch_ = 0;
  std::uint32_t next_counter_ = 1;
  std::uint32_t own_id_ = 0;
  room_proof::secret secret_{};  // the room's: made at its creation, or given with our player
  std::string own_name_;
  std::uint16_t listen_port_ = 0;
  std::uint32_t host_player_ = 0;
  std::uint32_t candidate_ = 0;  // migrating: the player expected to take over
  link_id host_link_ = 0;
  bool join_searched_ = false;  // the host being joined came from a search just made
  endpoint join_endpoint_;
  int join_attempt_ = 0;
  bool creating_ = false;         // a create_player waits for the host's answer
  bool leaving_ = false;          // a leave waits for links still opening
  bool opening_ = false;          // a create or join step waits for its outcome
  bool rejoining_ = false;        // our side yielded: we join the room that went on
  std::vector<peer> roster_;      // the remote players in order of arrival
  std::uint64_t departures_ = 1;  // players taken off the roster, plus one
  link_table<link_info> links_;   // every open link of the room
  std::map<std::uint32_t, std::uint64_t> expected_tokens_;  // links announced to us, per player
  std::map<std::uint32_t, held_change> held_changes_;       // per announcing player
  // The host's view of broken pairs: who reported whom, and the pairs told to link again. A pair
  // is one key, the lower id in its high half.
  static std::uint64_t pair_of(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
  }
  static std::uint32_t lower_of(std::uint64_t pair) {
    return static_cast<std::uint32_t>(pair >> 32);
  }
  static std::uint32_t higher_of(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }
  std::map<std::uint32_t, std::set<std::uint32_t>> reports_;  // accused -> reporters
  struct relink_order {
    std::set<std::uint32_t> reporters;  // whose reports it answers
    std::set<std::uint32_t> again;      // those of them who reported the pair again
  };
  std::map<std::uint64_t, relink_order> relinking_;  // per pair
  std::set<std::uint64_t> relinked_pairs_;  // told to link again at least once (both still here)
  std::set<link_id> dials_;                 // dials under way (their outcome not known yet)
  std::deque<std::uint32_t> dial_queue_;    // players waiting for a free dial
  bool probing_ = false;                    // a probe_room is under way
};

}  // namespace zv::net
