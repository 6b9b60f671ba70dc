#pragma once
// The baseline: two threads over one loopback TCP connection. The measuring thread writes
// 288-byte records; a reader thread reads whole records and hands each one over through a bell,
// as the engine's I/O thread hands events to the session's owner.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "bench/room/Bell.h"

namespace zv::bench {

class raw_tcp_pair {
 public:
  static constexpr std::size_t record_size = 288;

  raw_tcp_pair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("baseline: cannot listen on loopback");
    writer_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(writer_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("baseline: cannot connect on loopback");
    reader_ = accept(listener, nullptr, nullptr);
    close(listener);
    const int on = 1;  // records go out at once, as a chat line must
    setsockopt(writer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    thread_ = std::thread([this] { read_loop(); });
  }
  ~raw_tcp_pair() {
    shutdown(writer_, SHUT_RDWR);
    thread_.join();
    close(writer_);
    close(reader_);
  }

  void send(const std::uint8_t* record) {
    std::size_t done = 0;
    while (done < record_size) {
      const ssize_t n = write(writer_, record + done, record_size - done);
      if (n <= 0) throw std::runtime_error("baseline: write failed");
      done += static_cast<std::size_t>(n);
    }
  }
  std::uint64_t received() const { return received_.load(); }
  bell& arrivals() { return bell_; }

 private:
  void read_loop() {
    std::uint8_t buf[64 * 1024];
    std::size_t partial = 0;
    for (;;) {
      const ssize_t n = read(reader_, buf, sizeof buf);
      if (n <= 0) return;
      partial += static_cast<std::size_t>(n);
      if (partial >= record_size) {
        received_ += partial / record_size;
        partial %= record_size;
        bell_.ring();
      }
    }
  }

  int writer_ = -1, reader_ = -1;
  std::atomic<std::uint64_t> received_{0};
  bell bell_;
  std::thread thread_;
};

}  // namespace zv::bench
