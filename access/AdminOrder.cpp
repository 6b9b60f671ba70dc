#include "access/AdminOrder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "platform/net/site_key.h"

namespace zv::access {
namespace {

using TPublicKey = std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES>;
using TSignature = std::array<std::uint8_t, crypto_sign_BYTES>;

// Fixed, so that every machine derives the same key from the same password.
constexpr char kKeySalt[crypto_pwhash_SALTBYTES + 1] = "Zvenira admin v1";
// The length is given because the tag ends in a zero byte that belongs to it: 24 characters and
// the zero make 25. A view built from the literal alone would stop before the zero.
constexpr std::string_view kDomainTag{"Zvenira disconnect order\0", 25};
constexpr std::size_t kSignatureOffset = 4;

// The key pair of a password whose small Latin letters are already capitals.
struct TKeyPair {
  TPublicKey pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // Runs on every way out of a scope, exceptions included, so users of the pair need no wiping of
  // their own. The public key is no secret and is left.
  ~TKeyPair() { sodium_memzero(sk.data(), sk.size()); }
};

void DeriveKeyPair(std::string_view canonical, TKeyPair& keys) {
  zv::net::start_sodium();
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  // The salt, both limits and the algorithm all shape the seed; changing one gives other keys, and
  // public keys already written to files no longer fit.
  if (crypto_pwhash(seed.data(), seed.size(), canonical.data(), canonical.size(),
                    reinterpret_cast<const unsigned char*>(kKeySalt),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("Out of memory while deriving the administration key");
  crypto_sign_seed_keypair(keys.pk.data(), keys.sk.data(), seed.data());
  // The seed alone is enough to make the secret key again, so it is wiped like one.
  sodium_memzero(seed.data(), seed.size());
}

// What an order signs: the tag, the room and the target.
std::string SignedBytes(const zv::net::guid& instance, std::uint32_t target) {
  std::string m(kDomainTag);
  m.append(reinterpret_cast<const char*>(instance.bytes.data()), instance.bytes.size());
  // Lowest byte first, whatever the machine's own byte order: 0x01020304 is added as 04 03 02 01.
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((target >> (8 * i)) & 0xFF));
  return m;
}

// A file with a scrambled first line and no key: the key is derived from the recovered
// password. Derivation is slow and every received order needs the key, so the last public key
// is kept for the run, under a digest of the password (the password itself is not kept).
std::optional<TPublicKey> PublicKeyOfScrambled(std::string_view scrambled) {
  std::string canonical(scrambled);
  // Undoes the scramble, which is 0xFF minus the byte: 0xBE becomes 0x41, 'A'. Letters were made
  // capitals before scrambling, so the result is already canonical.
  for (char& c : canonical) c = static_cast<char>(~c);
  std::array<std::uint8_t, crypto_generichash_BYTES> digest{};
  zv::net::start_sodium();
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
                     nullptr, 0);

  static std::mutex mutex;
  static std::optional<std::pair<decltype(digest), TPublicKey>> cache;
  // Held through the derivation, so a second thread asking meanwhile waits for the key instead of
  // deriving it too.
  std::lock_guard lock(mutex);
  if (!cache || cache->first != digest) {
    TKeyPair keys;
    DeriveKeyPair(canonical, keys);
    cache.emplace(digest, keys.pk);
  }
  sodium_memzero(canonical.data(), canonical.size());
  return cache->second;
}

std::optional<TPublicKey> VerifyingKey(std::string_view admin_file_contents) {
  std::string key_line = LineOf(admin_file_contents, 1);
  TPublicKey pk{};
  std::size_t length = 0;
  if (key_line.size() == 2 * pk.size() &&
      sodium_hex2bin(pk.data(), pk.size(), key_line.data(), key_line.size(), nullptr, &length,
                     nullptr) == 0 &&
      length == pk.size())
    return pk;
  std::string first = LineOf(admin_file_contents, 0);
  if (IsPasswordHash(first)) return std::nullopt;  // a hash without its key verifies nothing
  return PublicKeyOfScrambled(first);
}

}  // namespace

void SignDisconnectOrder(zv::chat::TChatMessage& record, std::string_view admin_password_cp1251,
                         const zv::net::guid& instance, std::uint32_t target) {
  // The record is made first, as this assignment replaces all its bytes and would erase a
  // signature written earlier.
  record = zv::chat::MakeRecord(zv::chat::mkDisconnect);
  std::string canonical = CanonicalPassword(admin_password_cp1251);
  TKeyPair keys;
  DeriveKeyPair(canonical, keys);
  sodium_memzero(canonical.data(), canonical.size());
  std::string m = SignedBytes(instance, target);
  crypto_sign_detached(record.data() + kSignatureOffset, nullptr,
                       reinterpret_cast<const unsigned char*>(m.data()), m.size(), keys.sk.data());
}

bool VerifyDisconnectOrder(std::span<const std::uint8_t> block,
                           std::string_view admin_file_contents, const zv::net::guid& instance,
                           std::uint32_t target) {
  // The size check comes first because the reads of the kind and the signature below rely on it.
  if (block.size() != zv::chat::kRecordSize) return false;
  const std::uint8_t kind[4] = {zv::chat::mkDisconnect, 0, 0, 0};
  if (!std::equal(kind, kind + 4, block.begin())) return false;
  // Fetched after the cheap checks, since it may run the slow derivation.
  auto pk = VerifyingKey(admin_file_contents);
  if (!pk) return false;
  // Room and target come from the caller, not from the block, so an order signed for another room
  // or player fails here.
  std::string m = SignedBytes(instance, target);
  return crypto_sign_verify_detached(block.data() + kSignatureOffset,
                                     reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                     pk->data()) == 0;
}

std::optional<std::string> ReadAdminFile() { return ReadWholeFile(kAdminFile); }

bool AdminPasswordMatches(std::string_view scrambled, std::string_view admin_file_contents) {
  return ScrambledMatches(scrambled, LineOf(admin_file_contents, 0));
}

std::string MakeAdminFile(std::string_view admin_password_cp1251) {
  std::string canonical = CanonicalPassword(admin_password_cp1251);
  TKeyPair keys;
  DeriveKeyPair(canonical, keys);
  sodium_memzero(canonical.data(), canonical.size());
  // Two digits a byte and the closing zero: 65 characters for a 32-byte key.
  char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
  sodium_bin2hex(hex, sizeof hex, keys.pk.data(), keys.pk.size());
  return HashPassword(admin_password_cp1251) + "\r\n" + hex + "\r\n";
}

}  // namespace zv::access
