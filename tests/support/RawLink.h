#pragma once
// One end of a connection that a test drives by hand, as a hostile peer would: the TLS 1.3
// handshake with a site key's pre-shared key, made as the program's links make it, then raw bytes
// and frames in and out. Without a key (or when the handshake fails) the bytes go in the clear, as
// an outsider's script would send them. The socket never blocks; every wait has a deadline.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/site_key.h"
#include "platform/net/wire.h"

typedef struct ssl_st SSL;

namespace zv::net {
class tls_context;
}

namespace zv::testing {

using namespace std::chrono_literals;

// A TCP connection to ipv4:port from the local address `from` (another loopback address looks
// like another machine to the listener; 0: any); -1 when it cannot be made.
int ConnectTcp(std::uint32_t ipv4, std::uint16_t port, std::uint32_t from = 0);

// The next connection to a listening socket within the wait; -1 when none comes.
int AcceptWithin(int listener, std::chrono::milliseconds wait);

class RawLink {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Side { connecting, accepting };

  // Takes the socket (closed with this object; -1 makes a link that is gone) and, given a key,
  // shakes hands with it for the protocol version.
  RawLink(int fd, const std::optional<net::site_key>& key, Side side = Side::connecting,
          std::uint16_t version = net::wire::version);
  // A connection to 127.0.0.1:port from `from`, made as an insider with the open site's key.
  static std::unique_ptr<RawLink> ToLoopback(
      std::uint16_t port, const std::optional<net::site_key>& key = net::open_site_key(),
      std::uint32_t from = 0x7F000001);
  ~RawLink();
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Secured() const { return ssl_ != nullptr; }  // the handshake succeeded
  int Fd() const { return fd_; }

  // Every byte, waiting while the peer takes no more: false once it is gone or the wait ended.
  bool Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds wait = 10s);
  bool Send(const net::wire::frame& f, std::chrono::milliseconds wait = 10s);
  // What arrives next, appended to Received(): false on end of stream, an error or the deadline.
  bool ReadSome(Clock::time_point deadline);
  std::vector<std::uint8_t>& Received() { return in_; }
  // The next frame other than a ping; nullopt once the peer closed, sent a malformed frame, or
  // the wait ended.
  std::optional<net::wire::frame> Next(std::chrono::milliseconds wait = 3s);
  // The peer closes the connection before the wait ends (what it sends meanwhile is read).
  bool ClosedWithin(std::chrono::milliseconds wait);
  // The peer has closed it already; what it sent is discarded.
  bool ClosedNow();
  // Both directions, from any thread: a thread waiting in Write or ReadSome returns.
  void Shutdown();

  // One step without waiting, for a caller that polls Fd() itself.
  enum class Io { done, want_read, want_write, gone };
  Io TryRead(std::span<std::uint8_t> into, std::size_t& got);
  Io TryWrite(std::span<const std::uint8_t> bytes, std::size_t& put);
  bool Buffered() const;  // bytes that TLS has read already and no poll shows

 private:
  bool Handshake(Side side, Clock::time_point deadline);
  bool Wait(Io io, Clock::time_point deadline) const;

  int fd_;
  std::unique_ptr<net::tls_context> tls_;
  SSL* ssl_ = nullptr;
  std::vector<std::uint8_t> in_;
};

}  // namespace zv::testing
