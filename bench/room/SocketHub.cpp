/*
 * Carries the baselines' bytes over loopback sockets and counts the lines that arrive. Sockets are
 * added first, then shaken hands with on the calling thread, and start() hands all reading to one
 * epoll thread. From then on that thread feeds the protocols and raises atomic counts, while the
 * measuring thread writes, sleeps on the bell and reads the least count. Replies and writes to one
 * socket share its lock.
 */
#include "bench/room/SocketHub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "bench/Process.h"

namespace zv::bench {

void write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a connection closed by the other end into an error return, where SIGPIPE
    // would end the process.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full non-blocking socket is waited for instead of spun on. The result of poll does not
      // matter, since the next send finds out how things stand.
      pollfd w{fd, POLLOUT, 0};
      poll(&w, 1, 1000);
    } else {
      throw std::runtime_error("a baseline connection broke while writing");
    }
  }
}

int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  const int on = 1;  // lines go out at once, as a chat line must
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::vector<std::pair<int, int>> loopback_pairs(int count) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(free_tcp_port());
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1024) != 0) {
    close(listener);
    throw std::runtime_error("cannot listen on loopback");
  }
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < count; ++i) {
    const int sender = connect_loopback(ntohs(a.sin_port));
    // One thread can do both ends because the kernel completes a connection into the listen
    // backlog before it is accepted. With one connection pending at a time, the accepted end
    // belongs to the sender just made.
    pairs.emplace_back(sender, accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }
  close(listener);
  return pairs;
}

socket_hub::socket_hub()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || stop_ < 0) throw std::runtime_error("epoll failed");
}

socket_hub::~socket_hub() {
  if (thread_.joinable()) {
    // The eventfd wakes a reader that sleeps in epoll_wait without a timeout. The join comes
    // before the closes, so the reader never touches a closed descriptor.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
    thread_.join();
  }
  for (auto& c : connections_) close(c->fd);
  close(epoll_);
  close(stop_);
}

std::size_t socket_hub::add(int fd, std::unique_ptr<stream_protocol> protocol, bool counted) {
  auto c = std::make_unique<connection>();
  c->fd = fd;
  c->protocol = std::move(protocol);
  c->counted = counted;
  receivers_ += counted ? 1 : 0;
  connections_.push_back(std::move(c));
  // The index is the socket's handle for handshake() and write(), and the tag of its epoll events.
  // The reader looks it up without a lock, so the list must not grow after start().
  return connections_.size() - 1;
}

bool socket_hub::take(connection& c) {
  std::uint8_t buf[64 * 1024];
  const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n == 0) return false;
  // Nothing to read yet, or an interrupted call, leaves the connection alive; other errors count
  // as its end.
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  std::string reply;
  const std::size_t lines = c.protocol->feed(buf, static_cast<std::size_t>(n), reply);
  if (!reply.empty()) {
    std::lock_guard lock(c.write_lock);
    write_all(c.fd, reply.data(), reply.size());
  }
  if (lines > 0) c.lines += lines;
  return true;
}

void socket_hub::handshake(std::size_t i, std::chrono::milliseconds timeout) {
  connection& c = *connections_.at(i);
  const auto deadline = clock_type::now() + timeout;
  while (!c.protocol->ready()) {
    pollfd r{c.fd, POLLIN, 0};
    // The time left is worked out anew in each round, so the timeout covers the whole handshake
    // and not each read.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0 || poll(&r, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("a baseline client's handshake did not finish");
    if (!take(c))
      throw std::runtime_error("the server closed a baseline client during its handshake");
  }
}

void socket_hub::start() {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    const int fd = connections_[i]->fd;
    // Sockets turn non-blocking only here, after the blocking handshakes; from now on write_all
    // can meet a full socket as EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }
  epoll_event e{};
  e.events = EPOLLIN;
  // The largest value marks the stop event, as no index into the connections reaches it.
  e.data.u64 = std::numeric_limits<std::uint64_t>::max();
  epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &e);
  thread_ = std::thread([this] { read_loop(); });
}

void socket_hub::read_loop() {
  epoll_event events[256];
  for (;;) {
    const int n = epoll_wait(epoll_, events, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bool moved = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == std::numeric_limits<std::uint64_t>::max()) return;
      connection& c = *connections_[events[i].data.u64];
      const auto before = c.lines.load(std::memory_order_relaxed);
      // An ended socket stays readable, so leaving it in the set would wake the loop without end.
      // Its count stands still from here, and least() cannot pass it.
      if (!take(c)) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
      moved = moved || (c.counted && c.lines.load(std::memory_order_relaxed) != before);
    }
    // One ring covers a whole batch of events, and only if a receiver's count moved.
    if (moved) bell_.ring();
  }
}

void socket_hub::write(std::size_t i, const std::string& bytes) {
  connection& c = *connections_.at(i);
  std::lock_guard lock(c.write_lock);
  write_all(c.fd, bytes.data(), bytes.size());
}

std::uint64_t socket_hub::least() const {
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (const auto& c : connections_)
    if (c->counted) least = std::min(least, c->lines.load());
  // Without receivers the minimum would still be the largest integer and look like endless
  // progress, hence 0. Counts of 7, 5 and 9 give 5.
  return receivers_ ? least : 0;
}

}  // namespace zv::bench
