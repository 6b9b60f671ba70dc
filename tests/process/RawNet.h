#pragma once
// Hostile and silent clients for the process tests: raw connections on loopback, in the clear
// (speaking no protocol at all) or as an insider over the links' TLS with a site key.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/RawLink.h"

namespace zv::testing {

// TCP ports a process listens on (read from /proc: its socket descriptors in LISTEN state).
std::vector<std::uint16_t> ListeningTcpPorts(pid_t pid);

// Connects to 127.0.0.1:port, writes the bytes in the clear (as many as the other side takes)
// and closes.
void SendAndClose(std::uint16_t port, const std::string& bytes);

// One datagram to 127.0.0.1:port, or to the loopback broadcast address.
void SendDatagram(std::uint16_t port, const std::string& bytes, bool broadcast);

// Reproducible random bytes.
class Garbage {
 public:
  explicit Garbage(std::uint32_t seed) : random_(seed) {}
  std::string Bytes(std::size_t n);

 private:
  std::mt19937 random_;
};

// A connection to 127.0.0.1:port that writes its bytes once and then stays open, silent until
// told to write more. `from` is the loopback address it connects from (127.0.0.1 by default):
// another one looks like another machine to the listener. Given a key, it makes the links' TLS
// handshake first, as whoever knows the site's entry password can.
class HeldConnection {
 public:
  HeldConnection(std::uint16_t port, const std::string& bytes, std::uint32_t from = 0x7F000001,
                 const std::optional<net::site_key>& key = std::nullopt);
  void Write(const std::string& bytes);  // what the peer takes at once; nothing if it is gone
  bool Secured() const { return link_->Secured(); }

 private:
  std::unique_ptr<RawLink> link_;
};

}  // namespace zv::testing
