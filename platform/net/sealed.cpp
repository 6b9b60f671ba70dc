/*
 * Builds and opens discovery datagrams: a readable header with magic, version, kind and nonce,
 * then the encrypted contents and their tag. The nonce of a probe ties the exchange together:
 * seal_probe() gives it to the searcher, open_probe() to the answering side, and an answer opens
 * only with that same nonce. Probes and answers also carry a time, checked once they are
 * decrypted. A machine probe can travel inside a relay wrapper, which adds the address to reply to
 * and leaves the probe sealed.
 */
#include "platform/net/sealed.h"

#include <sodium.h>

#include <chrono>
#include <cstring>

namespace zv::net::sealed {
namespace {

// The libsodium calls below get bare pointers for nonce and key, so a size that differed would
// make them read past the arrays.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == tag_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == std::tuple_size_v<subkey>);

constexpr std::size_t kind_at = 6;
// The common 7 bytes, then the reply address at 7 and the port at 11; the wrapped probe starts at
// 13. unwrap() reads at these same offsets.
constexpr std::size_t relay_header_size = 4 + 2 + 1 + 4 + 2;

// Lowest byte first, and bits above the given width are dropped: 0x1234 in two bytes becomes 34
// 12.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Does not check the length: the caller must know that at + bytes lies within the datagram.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= std::uint64_t{in[at + static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

void put_head(std::vector<std::uint8_t>& out, wire::datagram_kind kind) {
  put(out, wire::discovery_magic, 4);
  put(out, wire::version, 2);
  out.push_back(static_cast<std::uint8_t>(kind));
}

// What the tag covers besides the contents: the datagram's header, and the probe's nonce.
std::vector<std::uint8_t> associated(std::span<const std::uint8_t> header,
                                     std::span<const std::uint8_t> bound) {
  std::vector<std::uint8_t> ad(header.begin(), header.end());
  ad.insert(ad.end(), bound.begin(), bound.end());
  return ad;
}

// Allows for clocks that run behind or ahead; both limits count as inside, so a time exactly
// clock_window_seconds old still passes and one a second older does not.
bool in_window(std::int64_t sent, std::int64_t now) {
  return sent >= now - clock_window_seconds && sent <= now + clock_window_seconds;
}

}  // namespace

subkey discovery_key(const site_key& key) { return derive_subkey(key, "discover", wire::version); }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tells only what the header claims, before any key is used. The length is checked first because
// get() does not; a new kind past 4 needs the upper limit raised too.
std::optional<wire::datagram_kind> kind_of(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kind_at + 1 || datagram.size() > wire::max_datagram) return std::nullopt;
  if (get(datagram, 0, 4) != wire::discovery_magic || get(datagram, 4, 2) != wire::version)
    return std::nullopt;
  auto kind = datagram[kind_at];
  if (kind < 1 || kind > 4) return std::nullopt;
  return static_cast<wire::datagram_kind>(kind);
}

// The nonce is the last field of the header, so it is found by counting back from header_size.
// Neither kind nor tag is looked at here.
std::optional<nonce> nonce_of(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < header_size) return std::nullopt;
  nonce n;
  std::memcpy(n.data(), datagram.data() + header_size - nonce_size, nonce_size);
  return n;
}

std::vector<std::uint8_t> seal(const subkey& key, wire::datagram_kind kind,
                               std::span<const std::uint8_t> contents,
                               std::span<const std::uint8_t> bound) {
  std::vector<std::uint8_t> out;
  out.reserve(header_size + contents.size() + tag_size);
  put_head(out, kind);
  nonce n;
  // Drawn at random for each datagram, since a nonce must not repeat under one key; at 24 bytes,
  // senders sharing the key need no common counter.
  randombytes_buf(n.data(), n.size());
  out.insert(out.end(), n.begin(), n.end());
  // Taken while out holds the header alone; after the resize below it would cover the room for the
  // contents as well, and open() would compute something else.
  auto ad = associated(out, bound);
  out.resize(header_size + contents.size() + tag_size);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + header_size, &length, contents.data(),
                                             contents.size(), ad.data(), ad.size(), nullptr,
                                             n.data(), key.data());
  return out;
}

std::optional<std::vector<std::uint8_t>> open(const subkey& key, wire::datagram_kind kind,
                                              std::span<const std::uint8_t> datagram,
                                              std::span<const std::uint8_t> bound, nonce* used) {
  // The length check also keeps the subtraction below from wrapping round. A datagram of exactly
  // header and tag is valid and opens to empty contents, which is not the same as nullopt.
  if (kind_of(datagram) != kind || datagram.size() < header_size + tag_size) return std::nullopt;
  auto header = datagram.first(header_size);
  auto sealed_part = datagram.subspan(header_size);
  auto ad = associated(header, bound);
  std::vector<std::uint8_t> contents(sealed_part.size() - tag_size);
  unsigned long long length = 0;
  // Fails alike for a wrong key, a changed header or contents, or another bound value; `used` is
  // then left untouched.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          contents.data(), &length, nullptr, sealed_part.data(), sealed_part.size(), ad.data(),
          ad.size(), header.data() + header_size - nonce_size, key.data()) != 0)
    return std::nullopt;
  if (used) std::memcpy(used->data(), header.data() + header_size - nonce_size, nonce_size);
  return contents;
}

std::vector<std::uint8_t> seal_probe(const subkey& key, wire::datagram_kind kind,
                                     const wire::probe& p, nonce& used) {
  // seal() picks the nonce itself, so it is read back from the finished datagram; the searcher
  // needs it to open the answers.
  auto out = seal(key, kind, wire::encode(p));
  std::memcpy(used.data(), out.data() + header_size - nonce_size, nonce_size);
  return out;
}

std::optional<opened_probe> open_probe(const subkey& key, std::span<const std::uint8_t> datagram,
                                       std::int64_t now) {
  auto kind = kind_of(datagram);
  if (kind != wire::datagram_kind::probe && kind != wire::datagram_kind::machine_probe)
    return std::nullopt;
  opened_probe out{*kind, {}, {}};
  // The kind comes from the unencrypted header, but the tag covers it: a probe relabelled as a
  // machine probe does not open.
  auto contents = open(key, *kind, datagram, {}, &out.used);
  if (!contents) return std::nullopt;
  auto p = wire::decode_probe(*contents);
  if (!p || !in_window(p->time, now)) return std::nullopt;
  out.probe = std::move(*p);
  return out;
}

std::vector<std::uint8_t> seal_answer(const subkey& key, const wire::answer& a,
                                      const nonce& probe) {
  // The probe's nonce goes into the tag without being sent; the nonce in the answer's header is a
  // fresh one of its own.
  return seal(key, wire::datagram_kind::answer, wire::encode(a), probe);
}

std::optional<wire::answer> open_answer(const subkey& key, std::span<const std::uint8_t> datagram,
                                        const nonce& probe, std::int64_t now) {
  auto contents = open(key, wire::datagram_kind::answer, datagram, probe);
  if (!contents) return std::nullopt;
  auto a = wire::decode_answer(*contents);
  if (!a || !in_window(a->time, now)) return std::nullopt;
  return a;
}

// Needs no key: the probe is copied byte for byte, so its own tag still holds. The whole must stay
// within wire::max_datagram, or kind_of() refuses it at the other end.
std::vector<std::uint8_t> relay(std::span<const std::uint8_t> machine_probe,
                                std::uint32_t reply_ipv4, std::uint16_t reply_port) {
  std::vector<std::uint8_t> out;
  out.reserve(relay_header_size + machine_probe.size());
  put_head(out, wire::datagram_kind::relayed);
  put(out, reply_ipv4, 4);
  put(out, reply_port, 2);
  out.insert(out.end(), machine_probe.begin(), machine_probe.end());
  return out;
}

std::optional<relayed> unwrap(std::span<const std::uint8_t> datagram) {
  if (kind_of(datagram) != wire::datagram_kind::relayed || datagram.size() < relay_header_size)
    return std::nullopt;
  relayed r;
  r.reply_ipv4 = static_cast<std::uint32_t>(get(datagram, 7, 4));
  r.reply_port = static_cast<std::uint16_t>(get(datagram, 11, 2));
  auto inner = datagram.subspan(relay_header_size);
  // A zero address or port leaves nowhere to reply to. The inner kind must be a machine probe, so
  // wrappers cannot be nested; its contents still have to pass open_probe().
  if (r.reply_ipv4 == 0 || r.reply_port == 0 ||
      kind_of(inner) != wire::datagram_kind::machine_probe)
    return std::nullopt;
  r.probe.assign(inner.begin(), inner.end());
  return r;
}

}  // namespace zv::net::sealed
