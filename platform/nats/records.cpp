/*
 * Turns the room's messages into bytes and back, and seals and opens those bytes. On the way out,
 * an encode function appends the fields in a fixed order through writer, and seal encrypts the
 * result with a nonce from a nonce_source or one drawn at random. On the way in, open
 * authenticates and decrypts first, and a decode function then reads the same fields in the same
 * order through reader. An encoder and its decoder must therefore change together. The functions
 * keep no state between calls; only nonce_source does, in its prefix and its atomic count.
 */
#include "platform/nats/records.h"

#include "platform/net/site_key.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace zv::net::nats {
namespace {

// seal_overhead and the literal offset 24 in seal_with and open rest on these two sizes.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == 16);

struct writer {
  bytes out;
  template <class T>
  writer& num(T v) {
    // The width on the wire is sizeof(T), so the type of a struct field is part of the format.
    // Shifting instead of copying memory gives the same order on any host: a 16-bit 0x0102 goes
    // out as 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    return *this;
  }
  writer& raw(std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }
  writer& id(const guid& g) { return raw(g.bytes); }
  writer& text(const std::string& s, std::size_t limit) {
    // A longer string is cut, not refused: a player name of 300 bytes is written as length 255 (FF
    // 00) and its first 255 bytes. Both limits in use, 1023 and 255, fit the 16-bit length.
    const std::size_t n = std::min(s.size(), limit);
    num(static_cast<std::uint16_t>(n));
    return raw(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), n));
  }
};

// Any read past the end, or a string over its limit, marks the message bad for good.
struct reader {
  std::span<const std::uint8_t> in;
  bool bad = false;
  bool has(std::size_t n) {
    // Once bad is set, even has(0) answers false and num gives 0, so a decoder can read all its
    // fields in a row and check once at the end.
    if (in.size() < n) bad = true;
    return !bad;
  }
  template <class T>
  T num() {
    if (!has(sizeof(T))) return T{};
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in[i]} << (8 * i);
    in = in.subspan(sizeof(T));
    return static_cast<T>(v);
  }
  template <std::size_t N>
  void raw(std::array<std::uint8_t, N>& out) {
    if (!has(N)) return;
    std::memcpy(out.data(), in.data(), N);
    in = in.subspan(N);
  }
  guid id() {
    guid g;
    raw(g.bytes);
    return g;
  }
  std::string text(std::size_t limit) {
    const auto n = num<std::uint16_t>();
    // If the length itself could not be read, n is 0 and passes the limit, but has(0) still fails
    // because bad is already set.
    if (n > limit || !has(n)) {
      bad = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in.data()), n);
    in = in.subspan(n);
    return s;
  }
  bool done() const { return !bad && in.empty(); }
};

template <class T>
std::optional<T> whole(const reader& r, T value) {
  // Bytes left over after the last field refuse the message, just as missing ones do.
  if (!r.done()) return std::nullopt;
  return value;
}

}  // namespace

namespace {
// The result is nonce (24), ciphertext (as long as plain), tag (16): 10 plain bytes become 50. The
// text in where is authenticated but not sent, so the opener must supply the same one.
bytes seal_with(const seal_key& key, std::string_view where, std::span<const std::uint8_t> plain,
                const nonce24& nonce) {
  bytes out(seal_overhead + plain.size());
  std::memcpy(out.data(), nonce.data(), nonce.size());
  unsigned long long written = 0;
  // The nonce is read back from the front of out, so it must be copied there before this call.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, &written, plain.data(), plain.size(),
                                             reinterpret_cast<const unsigned char*>(where.data()),
                                             where.size(), nullptr, out.data(), key.data());
  return out;
}
}  // namespace

nonce_source::nonce_source() {
  start_sodium();
  randombytes_buf(prefix_.data(), prefix_.size());
}

nonce24 nonce_source::next() {
  // Relaxed order is enough: the atomic addition alone gives concurrent callers different numbers,
  // and no other data is handed over through the count.
  const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
  // 2^64 seals would take centuries; should the count ever come round, it stops there rather
  // than repeat a nonce.
  if (n == UINT64_MAX) throw std::runtime_error("nonce count exhausted");
  nonce24 out;
  std::memcpy(out.data(), prefix_.data(), prefix_.size());
  // The count fills bytes 16 to 23, lowest byte first: n = 258 gives 2, 1 and six zeros.
  for (std::size_t i = 0; i < 8; ++i) out[16 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

bytes seal(const seal_key& key, std::string_view where, std::span<const std::uint8_t> plain,
           nonce_source& nonces) {
  return seal_with(key, where, plain, nonces.next());
}

bytes seal(const seal_key& key, std::string_view where, std::span<const std::uint8_t> plain) {
  nonce24 nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return seal_with(key, where, plain, nonce);
}

std::optional<bytes> open(const seal_key& key, std::string_view where,
                          std::span<const std::uint8_t> sealed) {
  // Without this check the subtraction below would wrap to a huge size. Exactly 40 bytes is
  // allowed and opens to an empty message.
  if (sealed.size() < seal_overhead) return std::nullopt;
  bytes plain(sealed.size() - seal_overhead);
  unsigned long long written = 0;
  // Nonzero means the tag did not match: another key, another where, or changed bytes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &written, nullptr, sealed.data() + 24, sealed.size() - 24,
          reinterpret_cast<const unsigned char*>(where.data()), where.size(), sealed.data(),
          key.data()) != 0)
    return std::nullopt;
  return plain;
}

bytes encode(const find& m) {
  return writer{}
      .num(std::uint8_t{1})
      .raw(m.nonce)
      .num(std::uint8_t{m.one_room})
      .id(m.instance)
      .out;
}

bytes encode(const found& m) {
  return writer{}
      .num(std::uint8_t{2})
      .raw(m.nonce)
      .id(m.instance)
      .num(m.players)
      .num(m.max_players)
      .num(m.flags)
      .text(m.name, max_room_name)
      .out;
}

bytes encode(const entry& m) {
  // A removed or left entry is the state byte alone; any id or name in m is not written.
  if (m.what != entry::state::present) return writer{}.num(static_cast<std::uint8_t>(m.what)).out;
  return writer{}.num(std::uint8_t{1}).num(m.id).text(m.name, max_player_name).out;
}

// Only the header fields of head are used; head.payload is ignored in favour of the payload
// argument.
bytes encode_record(const record& head, std::span<const std::uint8_t> payload) {
  writer w;
  w.out.reserve(record_header + payload.size());
  return w.num(static_cast<std::uint8_t>(head.kind))
      .num(head.from)
      .num(head.to)
      .num(head.seq)
      .num(head.known)
      .num(head.was)
      .raw(payload)
      .out;
}

bytes encode(const record& m) { return encode_record(m, m.payload); }

bytes encode(const beat& m) { return writer{}.num(m.player).num(m.count).out; }

std::optional<find> decode_find(std::span<const std::uint8_t> in) {
  reader r{in};
  find m;
  // Empty input needs no check of its own: num gives 0, which is not the expected kind.
  if (r.num<std::uint8_t>() != 1) return std::nullopt;
  r.raw(m.nonce);
  const auto scope = r.num<std::uint8_t>();
  if (scope > 1) return std::nullopt;
  m.one_room = scope == 1;
  m.instance = r.id();
  return whole(r, m);
}

std::optional<found> decode_found(std::span<const std::uint8_t> in) {
  reader r{in};
  found m;
  if (r.num<std::uint8_t>() != 2) return std::nullopt;
  r.raw(m.nonce);
  m.instance = r.id();
  m.players = r.num<std::uint32_t>();
  m.max_players = r.num<std::uint32_t>();
  m.flags = r.num<std::uint8_t>();
  m.name = r.text(max_room_name);
  return whole(r, m);
}

std::optional<entry> decode_entry(std::span<const std::uint8_t> in) {
  reader r{in};
  entry m;
  const auto kind = r.num<std::uint8_t>();
  // Checked before the cast, so that what holds only named states.
  if (kind < 1 || kind > 3) return std::nullopt;
  m.what = static_cast<entry::state>(kind);
  if (m.what == entry::state::present) {
    m.id = r.num<std::uint32_t>();
    m.name = r.text(max_player_name);
  }
  return whole(r, m);
}

std::optional<record> decode_record(std::span<const std::uint8_t> in) {
  reader r{in};
  record m;
  const auto kind = r.num<std::uint8_t>();
  if (kind < 1 || kind > 7) return std::nullopt;
  m.kind = static_cast<record_kind>(kind);
  m.from = r.num<std::uint32_t>();
  m.to = r.num<std::uint32_t>();
  m.seq = r.num<std::uint64_t>();
  m.known = r.num<std::uint64_t>();
  m.was = r.num<std::uint64_t>();
  // Bad must be tested here because data returns below without passing through whole.
  if (r.bad || m.from == 0 || m.seq == 0) return std::nullopt;
  // To everybody: data, bye and tail; to one: a private line, an aside and the others.
  const bool to_all_ok =
      m.kind == record_kind::data || m.kind == record_kind::bye || m.kind == record_kind::tail;
  const bool to_one_ok = m.kind != record_kind::bye && m.kind != record_kind::tail;
  if (m.to == 0 ? !to_all_ok : !to_one_ok) return std::nullopt;
  // The sender had read its own entry before it could send, and reading only goes forward.
  if (numbered(m.kind) ? m.known < m.from || m.was > m.known : m.known != 0 || m.was != 0)
    return std::nullopt;
  // Data has no length field: everything after the 33 header bytes is payload, possibly none. The
  // other kinds must end with the header.
  if (m.kind == record_kind::data) {
    m.payload.assign(r.in.begin(), r.in.end());
    return m;
  }
  return whole(r, m);
}

std::optional<beat> decode_beat(std::span<const std::uint8_t> in) {
  reader r{in};
  beat m;
  m.player = r.num<std::uint32_t>();
  m.count = r.num<std::uint64_t>();
  if (m.player == 0) return std::nullopt;
  return whole(r, m);
}

}  // namespace zv::net::nats
