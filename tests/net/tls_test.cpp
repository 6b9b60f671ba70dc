// The links' TLS, both ends in memory: who gets through the handshake, and what it negotiates.
#include "platform/net/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "platform/net/tls_channel.h"
#include "platform/net/wire.h"

namespace zv::net {
namespace {

struct outcome {
  bool done = false;
  bool psk_used = false;  // the handshake rests on the pre-shared key
  int group = 0;          // the (EC)DHE group: a key exchange took place
};

// Runs a handshake between the two contexts over a pair of memory pipes.
outcome handshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  SSL* client = SSL_new(client_ctx);
  SSL* server = SSL_new(server_ctx);
  BIO *client_end = nullptr, *server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  outcome out;
  for (int round = 0; round < 10 && !out.done; ++round) {
    int c = SSL_do_handshake(client), s = SSL_do_handshake(server);
    auto stuck = [](SSL* ssl, int rc) {
      int e = SSL_get_error(ssl, rc);
      return rc != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
    };
    if (stuck(client, c) || stuck(server, s)) break;
    out.done = c == 1 && s == 1;
  }
  if (out.done) {
    out.psk_used = SSL_session_reused(server) == 1;
    out.group = static_cast<int>(SSL_get_negotiated_group(server));
  }
  SSL_free(client);
  SSL_free(server);
  return out;
}

SSL_CTX* ctx(tls_context& c) { return c.native().native_handle(); }

TEST(Tls, TheSameSiteKeyAndVersionGetThroughWithAKeyExchange) {
  tls_context a(open_site_key(), wire::version), b(open_site_key(), wire::version);
  auto got = handshake(ctx(a), ctx(b));
  ASSERT_TRUE(got.done);
  EXPECT_TRUE(got.psk_used);
  EXPECT_NE(got.group, 0) << "psk_ke alone: no forward secrecy";
}

TEST(Tls, AClientThatAlsoOffersAKeyAloneStillGetsAKeyExchange) {
  tls_context client(open_site_key(), wire::version), server(open_site_key(), wire::version);
  SSL_CTX_set_options(ctx(client), SSL_OP_ALLOW_NO_DHE_KEX);  // offers psk_ke as well
  auto got = handshake(ctx(client), ctx(server));
  ASSERT_TRUE(got.done);
  EXPECT_NE(got.group, 0);
}

TEST(Tls, StrangersFailTheHandshake) {
  tls_context server(open_site_key(), wire::version);
  tls_context other_site(derive_site_key("ANOTHER"), wire::version);
  tls_context other_version(open_site_key(), wire::version + 1);
  // An ordinary TLS 1.3 client that holds no key at all (the room has no certificate to show).
  SSL_CTX* keyless = SSL_CTX_new(TLS_method());
  SSL_CTX_set_min_proto_version(keyless, TLS1_3_VERSION);
  SSL_CTX_set_verify(keyless, SSL_VERIFY_NONE, nullptr);
  struct {
    const char* who;
    SSL_CTX* client;
  } cases[] = {{"another site", ctx(other_site)},
               {"another version", ctx(other_version)},
               {"no key", keyless}};
  for (auto& c : cases) EXPECT_FALSE(handshake(c.client, ctx(server)).done) << c.who;
  EXPECT_FALSE(handshake(ctx(server), ctx(other_site)).done) << "nor as the accepting side";
  SSL_CTX_free(keyless);
}

// A joiner must tell a host that holds another key (another site, another version), which asking
// again will not change, from one that is only busy: the links' own TLS sessions, in memory.
TEST(Tls, TheConnectingSideLearnsThatItsKeyWasTurnedDown) {
  tls_context ours(open_site_key(), wire::version);
  tls_context other_site(site_key{{0x5E, 0xC0}}, wire::version);
  tls_context other_version(open_site_key(), wire::version + 1);
  struct {
    const char* who;
    tls_context& host;
    tls_channel::step expected;
  } rows[] = {{"our own site", ours, tls_channel::step::done},
              {"another site", other_site, tls_channel::step::refused},
              {"another version", other_version, tls_channel::step::refused}};
  for (auto& r : rows) {
    tls_channel client(ours, true), server(r.host, false);
    std::vector<std::uint8_t> bytes;
    auto carry = [&bytes](tls_channel& from, tls_channel& to) {
      from.take_sealed(bytes);
      if (!bytes.empty()) to.received(bytes);
      to.keep();
    };
    auto step = tls_channel::step::more;
    for (int round = 0; round < 5 && step == tls_channel::step::more; ++round) {
      step = client.handshake();
      carry(client, server);
      server.handshake();
      carry(server, client);
    }
    if (step == tls_channel::step::more) step = client.handshake();
    EXPECT_EQ(step, r.expected) << r.who;
  }
}

}  // namespace
}  // namespace zv::net
