#pragma once
// What a room on a message server sends, as pure functions over bytes. All integers are
// little-endian. Every message is sealed (XChaCha20-Poly1305, a random 24-byte nonce first); the
// additional data is the subject or entry key it travels on, so a message opens only where it was
// sent, and a message that does not open, or does not decode exactly, is dropped unread.
//
//   find     = u8 1 | 16 nonce | u8 scope (0 every room, 1 one room) | guid instance
//   found    = u8 2 | 16 nonce | guid instance | u32 players | u32 max_players | u8 flags
//              | u16 n | n bytes room name (n <= 1023)
//   entry    = u8 1 present | u32 id (0: the revision that made the entry) | u16 n | n bytes
//                player name (n <= 255)
//            | u8 2 removed (by a watcher: the player was silent too long)
//            | u8 3 left (the player's own goodbye)
//   record   = u8 kind | u32 from | u32 to (0: everybody) | u64 seq | u64 known | u64 was
//              | payload
//              numbered in the sender's one sequence: 1 data (to everybody or to one), 2 bye
//              (its last record, to everybody), 7 aside (seq went privately to `to`); known: how
//              far the sender had read the room's entries when it sent the record, was: the same
//              for its record before (0 for its first);
//              not numbered (seq says what, known and was are 0): 3 tail (to everybody, after a
//              reconnection; seq: the last one sent), and to one: 4 resend (seq: the first one
//              wanted again), 5 gone (seq: the first one no longer kept), 6 farewell (seq: your
//              bye, and everything before it, has arrived)
//   beat     = u32 player | u64 count
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nats/names.h"
#include "platform/net/guid.h"

namespace zv::net::nats {

using bytes = std::vector<std::uint8_t>;
using nonce16 = std::array<std::uint8_t, 16>;

inline constexpr std::size_t seal_overhead = 24 + 16;
inline constexpr std::size_t record_header = 1 + 4 + 4 + 8 + 8 + 8;
inline constexpr std::size_t max_room_name = 1023;
inline constexpr std::size_t max_player_name = 255;

using nonce24 = std::array<std::uint8_t, 24>;

// The nonces of one session: 16 random bytes drawn when the session begins, then a 64-bit count,
// so that sealing costs no system call and the session never uses a nonce twice, under any key.
class nonce_source {
 public:
  nonce_source();
  nonce24 next();

 private:
  std::array<std::uint8_t, 16> prefix_{};
  std::atomic<std::uint64_t> count_{0};
};

bytes seal(const seal_key& key, std::string_view where, std::span<const std::uint8_t> plain,
           nonce_source& nonces);
// With a nonce drawn at random (a system call): for what is sealed once in a while.
bytes seal(const seal_key& key, std::string_view where, std::span<const std::uint8_t> plain);
std::optional<bytes> open(const seal_key& key, std::string_view where,
                          std::span<const std::uint8_t> sealed);

struct find {
  nonce16 nonce{};
  bool one_room = false;
  guid instance;
  friend bool operator==(const find&, const find&) = default;
};

struct found {
  nonce16 nonce{};
  guid instance;
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  std::uint8_t flags = 0;
  std::string name;
  friend bool operator==(const found&, const found&) = default;
};

struct entry {
  enum class state : std::uint8_t { present = 1, removed = 2, left = 3 };
  state what = state::present;
  // Present only: the player's id when the entry was written again (0 in the first entry,
  // whose revision is the id), and its name.
  std::uint32_t id = 0;
  std::string name;
  friend bool operator==(const entry&, const entry&) = default;
};

enum class record_kind : std::uint8_t {
  data = 1,
  bye = 2,
  tail = 3,
  resend = 4,
  gone = 5,
  farewell = 6,
  aside = 7
};
// Kinds numbered in the sender's sequence (the others are requests and answers about it).
inline bool numbered(record_kind k) {
  return k == record_kind::data || k == record_kind::bye || k == record_kind::aside;
}

struct record {
  record_kind kind = record_kind::data;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint64_t seq = 0;
  std::uint64_t known = 0;
  std::uint64_t was = 0;
  bytes payload;  // data only
  friend bool operator==(const record&, const record&) = default;
};

struct beat {
  std::uint32_t player = 0;
  std::uint64_t count = 0;
  friend bool operator==(const beat&, const beat&) = default;
};

bytes encode(const find& m);
bytes encode(const found& m);
bytes encode(const entry& m);
bytes encode(const record& m);
bytes encode(const beat& m);
// The record with its payload, without copying the payload into a record first.
bytes encode_record(const record& head, std::span<const std::uint8_t> payload);

// Exact decoders: nullopt for anything that is not one whole message of that kind (ids of 0
// included where one must be, and a sequence number of 0).
std::optional<find> decode_find(std::span<const std::uint8_t> in);
std::optional<found> decode_found(std::span<const std::uint8_t> in);
std::optional<entry> decode_entry(std::span<const std::uint8_t> in);
std::optional<record> decode_record(std::span<const std::uint8_t> in);
std::optional<beat> decode_beat(std::span<const std::uint8_t> in);

}  // namespace zv::net::nats
