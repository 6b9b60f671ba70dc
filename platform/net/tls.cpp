#include "platform/net/tls.h"

#include <openssl/ssl.h>

#include <cstring>
#include <stdexcept>

namespace zv::net {
namespace {

// Both ends name the key alike; whoever derived another key fails the binder check.
constexpr unsigned char identity[] = {'z', 'v', 'e', 'n', 'i', 'r', 'a'};
// TLS_AES_128_GCM_SHA256: an external key only fixes the hash (SHA-256), and every suite allowed
// below uses it.
constexpr unsigned char psk_suite[] = {0x13, 0x01};

// Where the callbacks find their context. Not the context's app data: Asio keeps its own there.
int context_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

const tls_context& context_of(SSL* ssl) {
  return *static_cast<const tls_context*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()));
}

SSL_SESSION* psk_session(SSL* ssl) {
  const subkey& psk = context_of(ssl).psk();
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, psk_suite);
  SSL_SESSION* s = SSL_SESSION_new();
  if (s && cipher && SSL_SESSION_set1_master_key(s, psk.data(), psk.size()) &&
      SSL_SESSION_set_cipher(s, cipher) && SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION))
    return s;
  SSL_SESSION_free(s);
  return nullptr;
}

// The connecting side offers the key.
int use_psk(SSL* ssl, const EVP_MD* md, const unsigned char** id, std::size_t* id_length,
            SSL_SESSION** out) {
  *out = nullptr;
  SSL_SESSION* s = psk_session(ssl);
  if (!s) return 0;
  // After a retry the server may have chosen a suite of another hash: then offer nothing.
  if (md && md != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(s))) {
    SSL_SESSION_free(s);
    *id = nullptr;
    *id_length = 0;
    return 1;
  }
  *out = s;
  *id = identity;
  *id_length = sizeof identity;
  return 1;
}

// The accepting side finds it; an unknown identity gets no key, and without a certificate the
// handshake then fails.
int find_psk(SSL* ssl, const unsigned char* id, std::size_t id_length, SSL_SESSION** out) {
  *out = nullptr;
  if (id_length != sizeof identity || std::memcmp(id, identity, id_length) != 0) return 1;
  *out = psk_session(ssl);
  return *out ? 1 : 0;
}

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("TLS context: ") + what);
}

}  // namespace

tls_context::tls_context(const site_key& key, std::uint16_t version)
    : context_(asio::ssl::context::tls), psk_(derive_subkey(key, "link-psk", version)) {
  SSL_CTX* ctx = context_.native_handle();
  check(SSL_CTX_set_ex_data(ctx, context_index(), this), "ex data");
  check(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION), "version");
  check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "version");
  check(SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256"),
        "suites");
  check(SSL_CTX_set1_groups_list(ctx, "X25519:P-256"), "groups");
  // Only psk_dhe_ke: a key exchange on every link (SSL_OP_ALLOW_NO_DHE_KEX stays off). No
  // tickets: links are never resumed, and a ticket would only cost bytes and memory.
  SSL_CTX_clear_options(ctx, SSL_OP_ALLOW_NO_DHE_KEX);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  check(SSL_CTX_set_num_tickets(ctx, 0), "tickets");
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_psk_use_session_callback(ctx, use_psk);
  SSL_CTX_set_psk_find_session_callback(ctx, find_psk);
}

}  // namespace zv::net
