#pragma once
// A stranger on a raw socket, speaking the wire format by hand. By default it holds the tests'
// site key (the open one), so it gets through TLS and reaches the room's frames as any insider
// could; given another key, or none (bare bytes), it is an outsider.
#include <asio.hpp>
#include <optional>

#include "tests/net/harness.h"
#include "tests/support/RawLink.h"

namespace zv::net::testing {

struct stranger : zv::testing::RawLink {
  asio::io_context io;  // for the acceptors of the mesh ports a test plays

  explicit stranger(const asio::ip::tcp::endpoint& ep,
                    const std::optional<site_key>& key = open_site_key(),
                    std::uint16_t version = wire::version)
      : RawLink(zv::testing::ConnectTcp(ep.address().to_v4().to_uint(), ep.port()), key,
                Side::connecting, version) {}
  // The accepting side: takes the next connection to the acceptor, as a player's mesh port does.
  explicit stranger(asio::ip::tcp::acceptor& acceptor,
                    const std::optional<site_key>& key = open_site_key())
      : RawLink(acceptor.accept().release(), key, Side::accepting) {}
};

// Joins h's room and creates a player whose mesh links come to `mesh`; its id (0 on failure).
inline std::uint32_t become_player(stranger& s, member& h, const std::string& name,
                                   asio::ip::tcp::acceptor& mesh) {
  auto hello = join_hello(h);
  hello.listen_port = mesh.local_endpoint().port();
  s.Send(hello);
  auto welcome = s.Next();
  if (!welcome || !std::holds_alternative<wire::welcome>(*welcome)) return 0;
  s.Send(wire::create_player{name});
  auto created = s.Next();
  while (created && std::holds_alternative<wire::player_added>(*created)) created = s.Next();
  if (!created || !std::holds_alternative<wire::player_created>(*created)) return 0;
  return std::get<wire::player_created>(*created).id;
}

}  // namespace zv::net::testing
