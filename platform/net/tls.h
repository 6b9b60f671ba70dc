#pragma once
// TLS 1.3 on every link of a room: an external pre-shared key derived from the site key, with an
// (EC)DHE exchange on top (psk_dhe_ke), and no certificates. A peer without the site key fails
// the handshake and never reaches a frame; the exchange makes every link forward secret, so a key
// learnt later opens no traffic recorded earlier.
#include <asio/ssl.hpp>
#include <cstdint>

#include "platform/net/site_key.h"

namespace zv::net {

// The OpenSSL context that every link of one session object shares (one SSL_CTX, so a link costs
// only its own connection state). Immutable once made.
class tls_context {
 public:
  // The key is the site key's subkey for this protocol version: a copy of another version fails
  // the handshake as a stranger does.
  explicit tls_context(const site_key& key, std::uint16_t version);
  tls_context(const tls_context&) = delete;
  tls_context& operator=(const tls_context&) = delete;

  asio::ssl::context& native() { return context_; }
  const subkey& psk() const { return psk_; }

 private:
  asio::ssl::context context_;
  subkey psk_;
};

}  // namespace zv::net
