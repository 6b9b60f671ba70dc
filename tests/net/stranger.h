#pragma once
// A stranger on a raw socket, speaking the wire format by hand. By default it holds the tests'
// site key (the open one), so it gets through TLS and reaches the room's frames as any insider
// could; given another key, or none (bare bytes), it is an outsider.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/site_key.h"
#include "platform/net/tls.h"
#include "platform/net/wire.h"

namespace zv::net::testing {

struct stranger {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::vector<std::uint8_t> in;
  std::unique_ptr<tls_context> tls;
  SSL* ssl = nullptr;
  bool secured = false;  // the TLS handshake succeeded (an outsider's never does)

  explicit stranger(const asio::ip::tcp::endpoint& ep, std::optional<site_key> key = open_site_key(),
                    std::uint16_t version = wire::version) {
    socket.connect(ep);
    if (key) secure(*key, version, true);
  }
  // The accepting side: takes the next connection to the acceptor, as a player's mesh port does.
  explicit stranger(asio::ip::tcp::acceptor& acceptor, std::optional<site_key> key = open_site_key())
      : socket(acceptor.accept(io)) {
    if (key) secure(*key, wire::version, false);
  }
  ~stranger() { SSL_free(ssl); }

  void secure(const site_key& key, std::uint16_t version, bool connecting) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to the socket without MSG_NOSIGNAL
    receive_timeout(std::chrono::seconds(5));
    tls = std::make_unique<tls_context>(key, version);
    ssl = SSL_new(tls->native().native_handle());
    SSL_set_fd(ssl, socket.native_handle());
    secured = (connecting ? SSL_connect(ssl) : SSL_accept(ssl)) == 1;
    if (!secured) {  // what follows goes in the clear, as an outsider's script would go on
      SSL_free(ssl);
      ssl = nullptr;
    }
  }

  // Blocks while the other side's kernel holds no more; false once the connection is gone.
  bool write(const std::vector<std::uint8_t>& bytes) {
    if (!ssl) {
      asio::error_code ec;
      asio::write(socket, asio::buffer(bytes), ec);
      return !ec;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }
  void send(const wire::frame& f) {
    std::vector<std::uint8_t> b;
    wire::encode(f, b);
    write(b);
  }
  // The next frame, or nullopt once the other side closed (or ms passed).
  std::optional<wire::frame> next(int ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      wire::frame f;
      auto used = wire::decode(in, f);
      if (used != 0 && used != wire::malformed) {
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
        if (std::holds_alternative<wire::ping>(f)) continue;
        return f;
      }
      if (!read_some(deadline)) return std::nullopt;
    }
  }
  // True when the other side has closed the connection; what it sent before is discarded.
  bool closed_now() {
    for (;;) {
      std::array<std::uint8_t, 4096> buf;
      auto n = ::recv(socket.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }
  // True when the other side closes the connection before the deadline.
  bool closed_within(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (read_some(deadline)) {
    }
    return std::chrono::steady_clock::now() < deadline;
  }
  // Blocking read with a receive timeout: false on end of stream, error, or the deadline.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    receive_timeout(left);
    std::array<std::uint8_t, 4096> buf;
    std::size_t n = 0;
    if (ssl) {
      if (SSL_read_ex(ssl, buf.data(), buf.size(), &n) != 1) return false;
    } else {
      asio::error_code ec;
      n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return false;
    }
    in.insert(in.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }
  void receive_timeout(std::chrono::microseconds left) {
    timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
};

}  // namespace zv::net::testing
