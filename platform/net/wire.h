#pragma once
// The engine's wire format, as pure functions over bytes (no sockets), so that every decoder can
// be tested by tables and fuzzed. All integers are little-endian.
//
// Session frame (TCP):   u32 length | u8 type | body (length - 1 bytes)
//   length counts the type byte and the body; 1 <= length <= max_frame.
// Strings in bodies:     u16 byte count | bytes      (names: at most max_name bytes)
// Discovery datagrams (UDP) are sealed with the site key (sealed.h); their contents:
//   probe:   i64 sender's clock (seconds since 1970) | application guid | instance guid
//   answer:  i64 sender's clock | application guid | instance guid | u16 tcp port | u32 players |
//            u32 max players | string room name | u32 host player | 32-byte proof
// The bodies of each frame type are in docs/protocol.md and in wire.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/guid.h"

namespace zv::net::wire {

inline constexpr std::uint32_t session_magic = 0x524E565A;    // "ZVNR"
inline constexpr std::uint32_t discovery_magic = 0x444E565A;  // "ZVND"
inline constexpr std::uint16_t version = 5;
inline constexpr std::size_t header_size = 5;
inline constexpr std::size_t max_frame = 1 << 20;  // 1 MiB, type byte included
inline constexpr std::size_t max_data = max_frame - 1;
inline constexpr std::size_t max_room_name = 1023;
inline constexpr std::size_t max_player_name = 255;
inline constexpr std::size_t max_roster = 60000;
inline constexpr std::size_t max_datagram = 1400;

// Returned by the decoders for malformed input; 0 means "need more bytes".
inline constexpr std::size_t malformed = static_cast<std::size_t>(-1);

enum class frame_type : std::uint8_t {
  hello = 1,
  welcome = 2,
  refuse = 3,
  create_player = 4,
  player_created = 5,
  player_added = 6,
  player_removed = 7,
  data = 8,
  ping = 9,
  leave = 10,
  host_changed = 11,
  link_lost = 12,
  relink = 13,
  standing = 14,
  moved = 15,
};

// check: "where do I stand in your room?", from a player that lost its host or a host that found
// another host of its room; answered by standing, and nothing else follows on that connection.
enum class hello_kind : std::uint8_t { join = 0, peer = 1, check = 2 };

// The room's own secret, which its players hold (room_proof.h); a check's fresh challenge; and a
// keyed hash that proves a host holds the secret.
using secret_bytes = std::array<std::uint8_t, 32>;
using challenge_bytes = std::array<std::uint8_t, 16>;
using proof_bytes = std::array<std::uint8_t, 32>;

// The first frame on every connection, from the side that connected.
struct hello {
  std::uint32_t magic = session_magic;
  std::uint16_t version = wire::version;
  guid application;
  guid instance;
  hello_kind kind = hello_kind::join;
  std::uint16_t listen_port = 0;  // where the sender accepts mesh links
  std::uint32_t player = 0;       // peer, check: the sender's player id
  std::uint64_t token = 0;        // peer: the pair token the host gave for this link
  challenge_bytes challenge{};    // check: fresh, for the standing's proof to cover
  friend bool operator==(const hello&, const hello&) = default;
};

struct member {
  std::uint32_t id = 0;
  std::uint32_t ipv4 = 0;  // 0: the host's own address
  std::uint16_t port = 0;
  std::string name;
  friend bool operator==(const member&, const member&) = default;
};

inline constexpr std::uint8_t flag_migrate_host = 1;
inline constexpr std::uint8_t flag_keep_alive = 2;

struct welcome {
  std::string room_name;
  std::uint32_t max_players = 0;
  std::uint32_t epoch = 0;
  std::uint32_t host_player = 0;
  std::uint8_t flags = 0;
  std::vector<member> roster;  // in order of arrival
  friend bool operator==(const welcome&, const welcome&) = default;
};

enum class refuse_reason : std::uint8_t {
  refused = 0,
  not_found = 1,
  room_full = 2,
  busy = 3,  // the host holds as many connections without a player as it takes: try again soon
};
struct refuse {
  refuse_reason reason = refuse_reason::refused;
  friend bool operator==(const refuse&, const refuse&) = default;
};

struct create_player {
  std::string name;
  friend bool operator==(const create_player&, const create_player&) = default;
};

struct pair_token {
  std::uint32_t player = 0;
  std::uint64_t token = 0;
  friend bool operator==(const pair_token&, const pair_token&) = default;
};

// id 0: refused because the room is full.
struct player_created {
  std::uint32_t id = 0;
  std::vector<pair_token> tokens;  // one for each player that will connect to the new one
  secret_bytes room_secret{};      // the room's secret, for its new player (zeros with id 0)
  friend bool operator==(const player_created&, const player_created&) = default;
};

struct player_added {
  member who;
  std::uint64_t token = 0;  // nonzero: connect to `who` and present this token
  bool is_host = false;
  friend bool operator==(const player_added&, const player_added&) = default;
};

struct player_removed {
  std::uint32_t id = 0;
  friend bool operator==(const player_removed&, const player_removed&) = default;
};

struct data {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const data&, const data&) = default;
};

struct ping {
  friend bool operator==(const ping&, const ping&) = default;
};
struct leave {
  friend bool operator==(const leave&, const leave&) = default;
};

struct host_changed {
  std::uint32_t epoch = 0;
  std::uint32_t host = 0;
  std::vector<std::uint32_t> roster;  // every player the new host keeps, itself included
  friend bool operator==(const host_changed&, const host_changed&) = default;
};

struct link_lost {
  std::uint32_t id = 0;
  friend bool operator==(const link_lost&, const link_lost&) = default;
};

// From the host to both players of a pair whose link broke while the host still reaches both:
// open it again, the earlier player dialling, with a token made for this attempt alone.
struct relink {
  std::uint32_t player = 0;
  std::uint64_t token = 0;
  bool dial = false;  // true: connect to the player; false: expect its connection
  friend bool operator==(const relink&, const relink&) = default;
};

// A host's answer to a check: the room as it holds it, and whether the asker is in it.
struct standing {
  std::uint32_t epoch = 0;
  std::uint32_t host = 0;     // the host's own player
  std::uint32_t players = 0;  // the players it holds, itself included
  bool member = false;        // the asker's player is one of them
  proof_bytes proof{};        // that the host holds the room's secret (room_proof.h)
  friend bool operator==(const standing&, const standing&) = default;
};

// From a host whose side of a split room yields to the side that went on, to each of its members:
// the room goes on at that host; join it there.
struct moved {
  std::uint32_t ipv4 = 0;  // as the sending host reaches it
  std::uint16_t port = 0;
  friend bool operator==(const moved&, const moved&) = default;
};

using frame = std::variant<hello, welcome, refuse, create_player, player_created, player_added,
                           player_removed, data, ping, leave, host_changed, link_lost, relink,
                           standing, moved>;

// The frame header, read in this one place: the decoder and the link's read buffer both rely on
// it. The length counts the type byte and the body.
struct frame_header {
  std::uint32_t length = 0;
  frame_type type = frame_type::ping;
};
// The most a frame of that type can take (its length field), so that a reader can refuse a
// header that announces more before any of the body arrives.
std::size_t max_length(frame_type type);
// header_size when in starts with a whole header, 0 when fewer bytes are there, malformed for a
// length of 0 or past the type's own limit, or an unknown type.
std::size_t read_header(std::span<const std::uint8_t> in, frame_header& out);

// Appends one whole frame to out.
void encode(const frame& f, std::vector<std::uint8_t>& out);
// A data frame straight from the payload, without building a frame first.
void encode_data(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

// Decodes the first frame of in: the bytes it used, 0 when in holds only part of a frame,
// or malformed (bad length, unknown type, a body that does not match its type).
std::size_t decode(std::span<const std::uint8_t> in, frame& out);

// Discovery datagrams: the kinds of the sealed envelope (sealed.h) and the contents it carries.
enum class datagram_kind : std::uint8_t {
  probe = 1,  // broadcast: every room that hears it answers
  answer = 2,
  machine_probe = 3,  // sent to one machine: the room that gets it also repeats it as relayed
  relayed = 4,        // a machine probe repeated on that machine's loopback, for its other rooms
};
struct probe {
  std::int64_t time = 0;  // the searcher's clock, seconds since 1970
  guid application;
  guid instance;  // null asks every room of the application
  friend bool operator==(const probe&, const probe&) = default;
};
struct answer {
  std::int64_t time = 0;  // the room's clock
  guid application;
  guid instance;
  std::uint16_t port = 0;
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  std::string room_name;
  std::uint32_t host = 0;  // the host's own player (0 while it has none)
  proof_bytes proof{};     // that the host holds the room's secret, for this probe (room_proof.h)
  friend bool operator==(const answer&, const answer&) = default;
};

std::vector<std::uint8_t> encode(const probe& p);
std::vector<std::uint8_t> encode(const answer& a);
// Anything but exactly one whole body (an answer also needs a port and an instance): nullopt.
std::optional<probe> decode_probe(std::span<const std::uint8_t> in);
std::optional<answer> decode_answer(std::span<const std::uint8_t> in);

}  // namespace zv::net::wire
