/*
 * Turns typed passwords into stored lines or a site key, and tests a password against either kind
 * of stored line. Both the hash and the key are made from one canonical form, in which a to z have
 * become capitals. PasswordMatches scrambles what was typed and leaves the choice of comparison to
 * ScrambledMatches, which goes by the look of the stored line.
 */
#include "access/Passwords.h"

#include <stdexcept>

#include <sodium.h>

#include "access/PasswordFiles.h"
#include "platform/net/site_key.h"

namespace zv::access {
namespace {

constexpr std::string_view kHashPrefix = "$argon2id$";

}  // namespace

std::string CanonicalPassword(std::string_view password) {
  std::string out(password);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return out;
}

bool IsPasswordHash(std::string_view stored_line) {
  // STRBYTES counts the closing zero, so a hash is always shorter. A longer line with the prefix
  // is compared as scrambled text.
  return stored_line.starts_with(kHashPrefix) && stored_line.size() < crypto_pwhash_STRBYTES;
}

std::string HashPassword(std::string_view password) {
  zv::net::start_sodium();
  std::string canonical = CanonicalPassword(password);
  char out[crypto_pwhash_STRBYTES];
  int rc = crypto_pwhash_str_alg(out, canonical.data(), canonical.size(),
                                 crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13);
  // Wiped before rc is tested, so that the failure path clears it too.
  sodium_memzero(canonical.data(), canonical.size());
  if (rc != 0) throw std::runtime_error("Out of memory while hashing a password");
  return out;
}

bool ScrambledMatches(std::string_view scrambled, std::string_view stored_line) {
  if (!IsPasswordHash(stored_line)) return scrambled == stored_line;
  // A hash line is only ever verified: comparing it as a scrambled line too would let anyone
  // who can read the file type the hash's own unscrambled bytes.
  zv::net::start_sodium();
  std::string canonical(scrambled);
  // Undoes the scramble except for case: 'a' (0x61) was scrambled to 0xBE and comes back as 0x41,
  // 'A', the byte that HashPassword hashed.
  for (char& c : canonical) c = static_cast<char>(~c);
  std::string hash(stored_line);
  bool ok = crypto_pwhash_str_verify(hash.c_str(), canonical.data(), canonical.size()) == 0;
  sodium_memzero(canonical.data(), canonical.size());
  return ok;
}

bool PasswordMatches(std::string_view typed, std::string_view stored_line) {
  return ScrambledMatches(ExtrStr(typed), stored_line);
}

zv::net::site_key EntrySiteKey(std::string& typed) {
  std::string canonical = CanonicalPassword(typed);
  sodium_memzero(typed.data(), typed.size());
  typed.clear();
  // Clears the canonical copy after the key is derived, and also when derive_site_key throws.
  struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { sodium_memzero(secret.data(), secret.size()); }
  } wipe{canonical};
  return zv::net::derive_site_key(canonical);
}

}  // namespace zv::access
