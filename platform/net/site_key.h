#pragma once
// The site key: the one secret that every copy of a site shares, made from the entry password
// that every user of the site types at log-in. Every key of the room traffic (the links' TLS
// pre-shared key, the sealing of discovery, the sealing on a message server) derives from it, so
// whoever does not know the entry password neither finds, joins nor reads a room.
//
// The derivation is argon2id over the password with a fixed salt of this application: copies set
// up apart derive the same key, and no copy stores it. It is slow on purpose (about 0.1 s and
// 64 MiB): do it once, at log-in, off any loop that must stay responsive.
#include <array>
#include <cstdint>
#include <string_view>

namespace zv::net {

// Starts libsodium before its first use (again is harmless, from any thread); throws when it
// cannot.
void start_sodium();

struct site_key {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const site_key&, const site_key&) = default;
};

// From the password bytes as the log-in compares them (the caller applies the case rule: small
// Latin letters made capitals). The caller wipes its copy of the password afterwards.
site_key derive_site_key(std::string_view canonical_password);

// The key of the empty entry password: a site whose entry password is empty is open to everybody
// who has the program, and this is its key. Costs nothing (it is a constant).
const site_key& open_site_key();

// An independent 32-byte key for one purpose (an 8-character context, and a number within it),
// so that no two uses of the site key ever share a key.
using subkey = std::array<std::uint8_t, 32>;
subkey derive_subkey(const site_key& key, const char (&context)[9], std::uint64_t number = 0);

}  // namespace zv::net
