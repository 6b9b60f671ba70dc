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

void start_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}
}  // namespace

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

const site_key& open_site_key() {
  static const site_key key = derive_site_key({});
  return key;
}

subkey derive_subkey(const site_key& key, const char (&context)[9], std::uint64_t number) {
  start_sodium();
  subkey out;
  crypto_kdf_derive_from_key(out.data(), out.size(), number, context, key.bytes.data());
  return out;
}

}  // namespace zv::net
