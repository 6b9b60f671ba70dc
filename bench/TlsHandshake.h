#pragma once
// Two links' TLS sessions (tls_channel) end their handshake in memory, each side's messages
// handed to the other: what a benchmark needs before it times records, on sockets or without.
#include <stdexcept>
#include <vector>

#include "platform/net/tls_channel.h"

namespace zv::bench {

inline void shake_in_memory(net::tls_channel& client, net::tls_channel& server) {
  std::vector<std::uint8_t> bytes;
  const auto carry = [&bytes](net::tls_channel& from, net::tls_channel& to) {
    from.take_sealed(bytes);
    if (!bytes.empty()) to.received(bytes);
    to.keep();
  };
  for (int step = 0; step < 10; ++step) {
    const auto c = client.handshake();
    carry(client, server);
    const auto s = server.handshake();
    carry(server, client);
    if (c == net::tls_channel::step::failed || s == net::tls_channel::step::failed) break;
    if (c == net::tls_channel::step::done && s == net::tls_channel::step::done) return;
  }
  throw std::runtime_error("the TLS handshake in memory did not end");
}

}  // namespace zv::bench
