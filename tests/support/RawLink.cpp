/*
 * Carries bytes and frames over a non-blocking TCP socket, through OpenSSL while ssl_ is set and
 * in the clear otherwise. TryRead and TryWrite make one attempt and say which readiness is
 * missing; Write, ReadSome and the handshake repeat such attempts and call Wait in between, up to
 * a fixed deadline. Received bytes gather in in_, from which Next cuts whole frames. ClosedNow
 * reads the socket itself, past both TLS and in_.
 */
#include "tests/support/RawLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/net/tls.h"

namespace zv::testing {

namespace wire = net::wire;

// The socket is bound to the chosen source address with port 0, so the kernel picks the local
// port. It still blocks during connect; the RawLink constructor makes it non-blocking later.
int ConnectTcp(std::uint32_t ipv4, std::uint16_t port, std::uint32_t from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{}, source{};
  to.sin_family = source.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ipv4);
  source.sin_addr.s_addr = htonl(from);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int AcceptWithin(int listener, std::chrono::milliseconds wait) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

RawLink::RawLink(int fd, const std::optional<net::site_key>& key, Side side, std::uint16_t version)
    : fd_(fd) {
  if (fd_ < 0) return;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  if (!key) return;
  std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to the socket without MSG_NOSIGNAL
  tls_ = std::make_unique<net::tls_context>(*key, version);
  ssl_ = SSL_new(tls_->native().native_handle());
  SSL_set_fd(ssl_, fd_);
  // A write that waited is retried with what is left of the same bytes.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!Handshake(side, Clock::now() + 5s)) {  // what follows goes in the clear, as a script's would
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
}

std::unique_ptr<RawLink> RawLink::ToLoopback(std::uint16_t port,
                                             const std::optional<net::site_key>& key,
                                             std::uint32_t from) {
  return std::make_unique<RawLink>(ConnectTcp(INADDR_LOOPBACK, port, from), key);
}

RawLink::~RawLink() {
  // SSL_set_fd leaves the descriptor to its caller, so freeing the SSL object does not close it.
  // No close_notify is sent: the peer sees only the TCP connection end.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

bool RawLink::Handshake(Side side, Clock::time_point deadline) {
  if (side == Side::connecting)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
  for (;;) {
    // SSL_get_error also looks at this thread's OpenSSL error queue, so an entry left by an
    // earlier call could make a plain want-read look like a fatal error.
    ERR_clear_error();
    if (SSL_do_handshake(ssl_) == 1) return true;
    const int error = SSL_get_error(ssl_, 0);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    if (!Wait(error == SSL_ERROR_WANT_READ ? Io::want_read : Io::want_write, deadline))
      return false;
  }
}

RawLink::Io RawLink::TryRead(std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return Io::gone;
  if (!ssl_) {
    const ssize_t n = recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) got = static_cast<std::size_t>(n);
    if (n > 0) return Io::done;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Io::want_read
                                                                                : Io::gone;
  }
  ERR_clear_error();
  if (SSL_read_ex(ssl_, into.data(), into.size(), &got) == 1) return Io::done;
  const int error = SSL_get_error(ssl_, 0);
  if (error == SSL_ERROR_WANT_READ) return Io::want_read;
  // TLS may need to write before a read can go on, so the caller must wait for the direction
  // returned, not for the one it asked for.
  return error == SSL_ERROR_WANT_WRITE ? Io::want_write : Io::gone;
}

RawLink::Io RawLink::TryWrite(std::span<const std::uint8_t> bytes, std::size_t& put) {
  put = 0;
  if (fd_ < 0) return Io::gone;
  if (!ssl_) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) put = static_cast<std::size_t>(n);
    if (n >= 0) return Io::done;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::want_write : Io::gone;
  }
  ERR_clear_error();
  if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1) return Io::done;
  const int error = SSL_get_error(ssl_, 0);
  if (error == SSL_ERROR_WANT_WRITE) return Io::want_write;
  return error == SSL_ERROR_WANT_READ ? Io::want_read : Io::gone;
}

bool RawLink::Buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

// True when the socket may have moved on (ready, or an error or hang-up for the next try to see).
bool RawLink::Wait(Io io, Clock::time_point deadline) const {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, static_cast<short>(io == Io::want_write ? POLLOUT : POLLIN), 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool RawLink::Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!bytes.empty()) {
    std::size_t put = 0;
    const Io io = TryWrite(bytes, put);
    if (io == Io::gone) return false;
    // A partial write goes on with the rest: of 10 bytes with 4 taken, 6 remain. When Write
    // returns false, part of the data may already have been sent.
    bytes = bytes.subspan(put);
    if (io != Io::done && !Wait(io, deadline)) return false;
  }
  return true;
}

bool RawLink::Send(const wire::frame& f, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> bytes;
  wire::encode(f, bytes);
  return Write(bytes, wait);
}

// It tries before it waits, since bytes already decrypted inside OpenSSL would not wake a poll on
// the socket.
bool RawLink::ReadSome(Clock::time_point deadline) {
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    std::size_t got = 0;
    const Io io = TryRead(chunk, got);
    if (io == Io::done) {
      in_.insert(in_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
      return true;
    }
    if (io == Io::gone || !Wait(io, deadline)) return false;
  }
}

std::optional<wire::frame> RawLink::Next(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    wire::frame f;
    // A result of 0 asks for more bytes. Frames that arrived together are handed out one per call
    // without touching the socket, and pings do not extend the deadline. Malformed bytes stay in
    // in_, so the next call meets them again.
    const std::size_t used = wire::decode(in_, f);
    if (used == wire::malformed) return std::nullopt;
    if (used != 0) {
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
      if (std::holds_alternative<wire::ping>(f)) continue;
      return f;
    }
    if (!ReadSome(deadline)) return std::nullopt;
  }
}

bool RawLink::ClosedWithin(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (ReadSome(deadline)) {
  }
  return Clock::now() < deadline;
}

// The bytes are dropped before TLS sees them, so once something pending was discarded on a secured
// link, its TLS reads cannot go on. A link without a socket counts as closed, as recv fails with
// EBADF.
bool RawLink::ClosedNow() {
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    const ssize_t n = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

void RawLink::Shutdown() {
  // The descriptor stays open until the destructor, so its number cannot be reused while another
  // thread is still polling it.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

}  // namespace zv::testing
