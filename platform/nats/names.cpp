/*
 * Derives bucket names, subjects and sealing keys from a site key and the guids of an application
 * and a room, so members holding the same inputs reach the same names without exchanging them.
 * Names and sealing keys come from two separate subkeys. An entry's key is the room's tag, a dot
 * and a player's random token, which token_of() checks and takes out.
 */
#include "platform/nats/names.h"

#include <sodium.h>

namespace zv::net::nats {
namespace {

constexpr std::size_t tag_bytes = 16;
constexpr std::size_t token_bytes = 16;

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x3f becomes "3f".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Keyed BLAKE2b of a label and the identifiers, so that no two uses share a value.
template <std::size_t N>
std::array<std::uint8_t, N> keyed_hash(const subkey& key, std::string_view label, const guid& a,
                                       const guid* b = nullptr) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), N);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label.data()),
                            label.size());
  crypto_generichash_update(&state, a.bytes.data(), a.bytes.size());
  if (b) crypto_generichash_update(&state, b->bytes.data(), b->bytes.size());
  std::array<std::uint8_t, N> out;
  crypto_generichash_final(&state, out.data(), N);
  return out;
}

}  // namespace

application_names names_of(const site_key& key, const guid& application) {
  const subkey naming = derive_subkey(key, "natsname");
  const auto tag = keyed_hash<tag_bytes>(naming, "application", application);
  application_names n;
  // An underscore here, because a bucket's name may not contain the dots that separate a subject's
  // parts.
  n.bucket = "zv1_" + hex(tag.data(), tag.size());
  n.find_subject = "zv1." + hex(tag.data(), tag.size()) + ".find";
  n.key = keyed_hash<32>(derive_subkey(key, "natsseal"), "application", application);
  return n;
}

room_names names_of(const site_key& key, const guid& application, const guid& instance) {
  const subkey naming = derive_subkey(key, "natsname");
  const auto tag = keyed_hash<tag_bytes>(naming, "room", application, &instance);
  room_names n;
  n.tag = hex(tag.data(), tag.size());
  n.all_subject = "zv1." + n.tag + ".all";
  n.beat_subject = "zv1." + n.tag + ".beat";
  // The star matches exactly one part, the token, so a watch reads this room's entries and no
  // other's.
  n.watch_filter = "$KV." + names_of(key, application).bucket + "." + n.tag + ".*";
  n.key = keyed_hash<32>(derive_subkey(key, "natsseal"), "room", application, &instance);
  return n;
}

std::string random_token() {
  std::uint8_t bytes[token_bytes];
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string_view token_of(const room_names& room, std::string_view entry_key) {
  // 32 characters of tag, a dot and 32 of token make 65. A refused key gives an empty view.
  if (entry_key.size() != room.tag.size() + 1 + 2 * token_bytes) return {};
  if (entry_key.substr(0, room.tag.size()) != room.tag || entry_key[room.tag.size()] != '.')
    return {};
  const auto token = entry_key.substr(room.tag.size() + 1);
  // Only lower case passes, as hex() writes it, so a token has one spelling.
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return token;
}

}  // namespace zv::net::nats
