#pragma once
// Which links of an I/O thread have bytes to read: an epoll set of the thread's own, in which
// every link's socket is registered once (edge-triggered), watched by the thread's reactor as one
// descriptor. A link that emptied its socket asks to be told when bytes come (wait()), at no
// cost, where a wait of Asio's own costs an epoll_ctl each time; a turn takes every link that has
// become readable. I/O thread only, but for attach() and detach().
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace asio {
class io_context;
}

namespace zv::net {

class read_watch {
 public:
  class reader {
   public:
    virtual void readable() = 0;  // bytes came (or the connection ended, or broke)

   protected:
    ~reader() = default;
  };

  read_watch();
  ~read_watch();
  read_watch(const read_watch&) = delete;
  read_watch& operator=(const read_watch&) = delete;

  void attach(asio::io_context& io);  // before the thread runs
  // After the thread has stopped: drops every waiting reader, and calls from now on do nothing.
  void detach();

  // Registers a connected socket; 0 when it cannot be watched (the caller waits otherwise).
  std::uint64_t add(int fd);
  // Calls r->readable() once the socket has bytes, from a turn of its own; at once if bytes came
  // since the last call. The reader is held until then.
  void wait(std::uint64_t token, std::shared_ptr<reader> r);
  // Before the socket closes; a reader still waiting is let go from a turn of its own.
  void remove(std::uint64_t token);

 private:
  struct entry {
    std::shared_ptr<reader> waiting;
    bool ready = false;  // bytes came while nobody waited
    // The peer ended its side, or the connection broke: readable from now on, though no further
    // edge will say so (a read that took the last bytes may not have seen the end yet).
    bool ended = false;
  };
  struct impl;
  void arm();
  void turn();

  int epoll_ = -1;
  std::unique_ptr<impl> impl_;  // the thread's reactor's view of the set
  std::unordered_map<std::uint64_t, entry> entries_;
  std::uint64_t next_ = 1;
  bool detached_ = false;
};

}  // namespace zv::net
