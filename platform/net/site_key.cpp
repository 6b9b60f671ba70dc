#include "platform/net/site_key.h"

#include <sodium.h>

#include <new>
#include <stdexcept>

namespace zv::net {
namespace {
// Exactly crypto_pwhash_SALTBYTES (16) bytes; changing it changes every site's key.
constexpr char salt[] = "zvenira-site-key";
static_assert(sizeof salt - 1 == crypto_pwhash_SALTBYTES);
static_assert(crypto_kdf_CONTEXTBYTES == 8 && crypto_kdf_KEYBYTES == 32);
}  // namespace

void start_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

site_key derive_site_key(std::string_view canonical_password) {
  start_sodium();
  site_key key;
  if (crypto_pwhash(key.bytes.data(), key.bytes.size(), canonical_password.data(),
                    canonical_password.size(), reinterpret_cast<const unsigned char*>(salt),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::bad_alloc();  // argon2id fails only when it cannot get its memory
  return key;
}

// Written down rather than derived: the key is no secret, and every process (a test, each of
// three hundred scripted peers) would otherwise spend 64 MiB and a noticeable moment on it. A
// test derives it and compares.
const site_key& open_site_key() {
  static constexpr site_key key{{0x31, 0x62, 0x21, 0x32, 0x25, 0x1e, 0x1f, 0x14, 0xfa, 0x02, 0x20,
                                 0x7c, 0x50, 0xca, 0xd0, 0xa1, 0x85, 0xf6, 0xbc, 0xd5, 0x1b, 0x50,
                                 0x09, 0xf3, 0x35, 0x47, 0x15, 0x63, 0xa8, 0x1b, 0xc2, 0x98}};
  return key;
}

subkey derive_subkey(const site_key& key, const char (&context)[9], std::uint64_t number) {
  start_sodium();
  subkey out;
  crypto_kdf_derive_from_key(out.data(), out.size(), number, context, key.bytes.data());
  return out;
}

}  // namespace zv::net
