#pragma once
// Discovery datagrams sealed with the site key: whoever does not hold it can neither read an
// answer (room names, counts, port), nor make a room answer, nor show a room to a searcher.
//
//   sealed  = "ZVND" | u16 version | u8 kind | 24-byte nonce | XChaCha20-Poly1305(contents) |
//   16-byte tag relayed = "ZVND" | u16 version | u8 kind 4 | u32 searcher's IPv4 | u16 searcher's
//   port | a machine probe, as sent
//
// The key is the site key's `discover` subkey for this protocol version. The associated data is
// the datagram's own first 31 bytes, and for an answer also the nonce of the probe it answers, so
// an answer opens only for the search that asked (a recorded answer replayed later opens for
// nobody). Probes and answers carry the sender's clock; one outside the window is ignored, so a
// recorded probe does not make rooms answer later either. The contents are in wire.h.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/site_key.h"
#include "platform/net/wire.h"

namespace zv::net::sealed {

inline constexpr std::size_t nonce_size = 24;
inline constexpr std::size_t header_size = 4 + 2 + 1 + nonce_size;
inline constexpr std::size_t tag_size = 16;
using nonce = std::array<std::uint8_t, nonce_size>;

// How far the sender's clock may be from ours, either way.
inline constexpr std::int64_t clock_window_seconds = 300;

subkey discovery_key(const site_key& key);

// Seconds since 1970 by this machine's clock.
std::int64_t now_seconds();

// The kind named by a datagram of our magic and version; nullopt for anything else.
std::optional<wire::datagram_kind> kind_of(std::span<const std::uint8_t> datagram);

// The nonce in a sealed datagram's header (in the clear: anybody can read it); nullopt when the
// datagram is too short to hold one.
std::optional<nonce> nonce_of(std::span<const std::uint8_t> datagram);

// The envelope alone: contents sealed under `kind`, bound to `bound` (empty, or a probe's nonce).
// open() gives the contents, and the datagram's nonce in *used when asked for; nullopt unless
// the datagram is of that kind and opens with that key.
std::vector<std::uint8_t> seal(const subkey& key, wire::datagram_kind kind,
                               std::span<const std::uint8_t> contents,
                               std::span<const std::uint8_t> bound = {});
std::optional<std::vector<std::uint8_t>> open(const subkey& key, wire::datagram_kind kind,
                                              std::span<const std::uint8_t> datagram,
                                              std::span<const std::uint8_t> bound = {},
                                              nonce* used = nullptr);

// A probe (kind probe or machine_probe); `used` is its nonce, which the answers are bound to.
std::vector<std::uint8_t> seal_probe(const subkey& key, wire::datagram_kind kind,
                                     const wire::probe& p, nonce& used);
struct opened_probe {
  wire::datagram_kind kind;
  wire::probe probe;
  nonce used;
};
// Probes of another key or version, or whose clock is outside the window around `now`: nullopt.
std::optional<opened_probe> open_probe(const subkey& key, std::span<const std::uint8_t> datagram,
                                       std::int64_t now);

std::vector<std::uint8_t> seal_answer(const subkey& key, const wire::answer& a, const nonce& probe);
std::optional<wire::answer> open_answer(const subkey& key, std::span<const std::uint8_t> datagram,
                                        const nonce& probe, std::int64_t now);

// A machine probe repeated on the machine's loopback for its other rooms. The rooms that relay
// need not hold the key (a machine may host rooms of several sites), so the probe goes as it came.
struct relayed {
  std::uint32_t reply_ipv4 = 0;
  std::uint16_t reply_port = 0;
  std::vector<std::uint8_t> probe;
};
std::vector<std::uint8_t> relay(std::span<const std::uint8_t> machine_probe,
                                std::uint32_t reply_ipv4, std::uint16_t reply_port);
// nullopt unless it is a relayed probe with a reply address and a machine probe inside.
std::optional<relayed> unwrap(std::span<const std::uint8_t> datagram);

}  // namespace zv::net::sealed
