#pragma once
// The baselines' side of the wire: one reader thread watches every client socket with epoll,
// hands each socket's bytes to its protocol (which counts the lines it delivers and may answer,
// as an IRC client answers PING), and rings the bell when a count moved: the same hand-off as
// the engine's I/O thread to its owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/room/Bell.h"

namespace zv::bench {

class stream_protocol {
 public:
  virtual ~stream_protocol() = default;
  // Takes the next bytes of the stream; returns how many lines they completed. Anything to
  // send back is appended to `reply`.
  virtual std::size_t feed(const std::uint8_t* data, std::size_t size, std::string& reply) = 0;
  // The connection has done its handshake (registered, subscribed, ...).
  virtual bool ready() const { return true; }
};

// Writes everything, waiting while the socket is full; throws when the connection is gone.
void write_all(int fd, const void* data, std::size_t size);
// A TCP connection to 127.0.0.1:port, TCP_NODELAY, blocking.
int connect_loopback(std::uint16_t port);
// `count` connections on loopback, each as (the connecting end, the accepted end).
std::vector<std::pair<int, int>> loopback_pairs(int count);

class socket_hub {
 public:
  socket_hub();
  ~socket_hub();  // stops the reader and closes every socket

  // Before start(): a socket and its protocol; `counted` sockets are receivers.
  std::size_t add(int fd, std::unique_ptr<stream_protocol> protocol, bool counted);
  // Reads socket i (blocking) until its protocol is ready, answering as it asks; before start().
  void handshake(std::size_t i, std::chrono::milliseconds timeout);
  void start();

  // From the measuring thread; safe against the reader's answers on the same socket.
  void write(std::size_t i, const std::string& bytes);
  std::uint64_t least() const;  // the smallest line count among the receivers
  std::size_t receivers() const { return receivers_; }
  bell& arrivals() { return bell_; }

 private:
  struct connection {
    int fd;
    std::unique_ptr<stream_protocol> protocol;
    bool counted;
    std::atomic<std::uint64_t> lines{0};
    std::mutex write_lock;
  };
  void read_loop();
  bool take(connection& c);  // reads what is there; false when the connection ended

  std::vector<std::unique_ptr<connection>> connections_;
  std::size_t receivers_ = 0;
  int epoll_ = -1, stop_ = -1;
  bell bell_;
  std::thread thread_;
};

}  // namespace zv::bench
