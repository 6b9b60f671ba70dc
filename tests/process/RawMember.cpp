#include "tests/process/RawMember.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "platform/net/site_key.h"
#include "platform/net/tls.h"
#include "platform/net/wire.h"

namespace zv::testing {
namespace {

namespace wire = net::wire;

// Writes everything, waiting while the socket (blocking or not) takes no more.
bool WriteAll(SSL* ssl, int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n) != 1) {
      const int error = SSL_get_error(ssl, 0);
      if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
      pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      poll(&p, 1, 50);
      continue;
    }
    done += n;
  }
  return true;
}

// The next frame other than a ping, within a few seconds.
std::optional<wire::frame> NextFrame(SSL* ssl, int fd, std::vector<std::uint8_t>& in) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    wire::frame f;
    const std::size_t used = wire::decode(in, f);
    if (used == wire::malformed) return std::nullopt;
    if (used != 0) {
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
      if (std::holds_alternative<wire::ping>(f)) continue;
      return f;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Bytes the TLS layer already holds wait for no poll.
    if (SSL_pending(ssl) == 0 &&
        (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0))
      return std::nullopt;
    std::uint8_t chunk[4096];
    std::size_t n = 0;
    if (SSL_read_ex(ssl, chunk, sizeof chunk, &n) != 1) {
      if (SSL_get_error(ssl, 0) == SSL_ERROR_WANT_READ) continue;
      return std::nullopt;
    }
    in.insert(in.end(), chunk, chunk + n);
  }
}

}  // namespace

std::unique_ptr<RawMember> RawMember::Join(std::uint16_t port, const net::guid& application,
                                           const net::guid& instance, const std::string& name,
                                           std::string& why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    why = "no room listens on port " + std::to_string(port);
    return nullptr;
  }
  std::unique_ptr<RawMember> m(new RawMember(fd));
  // An insider: it holds the tests' site key, as any member of the room does.
  std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes without MSG_NOSIGNAL
  m->tls_ = std::make_unique<net::tls_context>(net::open_site_key(), wire::version);
  m->ssl_ = SSL_new(m->tls_->native().native_handle());
  SSL_set_fd(m->ssl_, fd);
  // The flood hands the same buffer back after a partial write.
  SSL_set_mode(m->ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_connect(m->ssl_) != 1) {
    why = "the room refused the TLS handshake";
    return nullptr;
  }
  std::vector<std::uint8_t> out, in;
  wire::hello hello;
  hello.application = application;
  hello.instance = instance;
  wire::encode(hello, out);
  wire::encode(wire::create_player{name}, out);
  if (!WriteAll(m->ssl_, fd, out)) {
    why = "the room closed the connection at once";
    return nullptr;
  }
  const auto welcome = NextFrame(m->ssl_, fd, in);
  if (!welcome || !std::holds_alternative<wire::welcome>(*welcome)) {
    why = "the room sent no welcome";
    return nullptr;
  }
  m->host_player_ = std::get<wire::welcome>(*welcome).host_player;
  for (;;) {
    const auto next = NextFrame(m->ssl_, fd, in);
    if (!next) {
      why = "the room created no player";
      return nullptr;
    }
    if (const auto* created = std::get_if<wire::player_created>(&*next)) {
      m->player_ = created->id;
      break;
    }
  }
  if (m->player_ == 0) {
    why = "the room is full";
    return nullptr;
  }
  // From here on one thread reads and writes as the socket allows.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  m->thread_ = std::thread([member = m.get()] { member->Run(); });
  return m;
}

RawMember::~RawMember() {
  ending_ = true;
  if (thread_.joinable()) thread_.join();
  SSL_free(ssl_);
  close(fd_);
}

void RawMember::Flood(std::vector<std::uint8_t> payload, std::uint64_t limit) {
  // Many frames a write, so that the flood costs the flooder few system calls.
  std::vector<std::uint8_t> frames;
  std::uint64_t count = 0;
  do {
    wire::encode_data(payload, frames);
    ++count;
  } while (frames.size() < 256 * 1024);
  std::lock_guard guard(lock_);
  frames_ = std::move(frames);
  frames_per_batch_ = count;
  limit_ = limit;
  flooding_ = true;
}

void RawMember::Run() {
  std::size_t done = 0;
  std::vector<std::uint8_t> sink(64 * 1024), ping;
  wire::encode(wire::ping{}, ping);
  auto last_write = std::chrono::steady_clock::now();
  while (!ending_) {
    std::unique_lock guard(lock_);
    // A batch once begun is finished, so that the stream stays whole.
    const bool writing = done != 0 || (flooding_ && !stop_ && (limit_ == 0 || sent_ < limit_));
    pollfd p{fd_, static_cast<short>(writing ? POLLIN | POLLOUT : POLLIN), 0};
    guard.unlock();
    const int ready = SSL_pending(ssl_) > 0 ? 1 : poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if ((p.revents & POLLIN) || SSL_pending(ssl_) > 0) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl_, sink.data(), sink.size(), &n) != 1) {
        const int error = SSL_get_error(ssl_, 0);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      }
    } else if (p.revents & (POLLERR | POLLHUP)) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.revents & POLLOUT) {
      guard.lock();
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, frames_.data() + done, frames_.size() - done, &n) != 1) {
        const int error = SSL_get_error(ssl_, 0);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) break;
      } else {
        done += n;
        last_write = now;
      }
      if (done == frames_.size()) {
        sent_ += frames_per_batch_;
        done = 0;
      }
    } else if (done == 0 && now - last_write > std::chrono::milliseconds(100)) {
      // Silence would get it dropped; a ping fits only between two frames.
      if (!WriteAll(ssl_, fd_, ping)) break;
      last_write = now;
    }
  }
  if (!ending_) closed_ = true;
}

}  // namespace zv::testing
