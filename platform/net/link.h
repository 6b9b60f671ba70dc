#pragma once
// One TCP connection of the engine: a TLS session over it (tls_channel.h), one read chain, one
// write queue, and the watch on its peer (liveness.h) with at most one timer, armed only while
// there is something to watch. Runs on the engine's I/O thread only.
#include <asio.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/liveness.h"
#include "platform/net/read_watch.h"
#include "platform/net/tls_channel.h"
#include "platform/net/wire.h"

namespace zv::net {

class tls_context;
class link;

// The links of a session with frames to write at the end of the I/O thread's turn. One post
// writes them all: a post per link cost a handler, and the scheduler's lock, per link and line.
class turn_writes : public std::enable_shared_from_this<turn_writes> {
 public:
  explicit turn_writes(asio::any_io_executor io) : io_(std::move(io)) {}
  void add(std::shared_ptr<link> l);
  void write_due();  // now, rather than in the turn posted for it

 private:
  asio::any_io_executor io_;
  std::vector<std::shared_ptr<link>> due_, writing_;
  bool posted_ = false;
};

class link : public std::enable_shared_from_this<link>, public read_watch::reader {
 public:
  using clock = std::chrono::steady_clock;
  struct handlers {
    std::function<void(link&, wire::frame&)> on_frame;  // every frame but data
    // A data frame's payload, read in place from the link's buffer: valid during the call only.
    std::function<void(link&, std::span<const std::uint8_t>)> on_data;
    // The link broke: end of stream, an error, a malformed frame, silence past the deadline, or
    // a write queue the peer does not drain. Not called after close() or finish().
    std::function<void(link&)> on_lost;
    // The TLS handshake is over (at once without TLS): frames go both ways from now on.
    std::function<void(link&)> on_secured = {};
  };
  // handshake: the TLS handshake must end within it, and until watched otherwise no silence may
  // last longer.
  using timing = watchdog::timing;

  // connecting: this side opened the connection (the TLS client). tls null: the bytes go as they
  // are, which only benchmarks do, to compare. watch: the I/O thread's watch on its links' reads
  // (it outlives the link); none: Asio's own wait. writes: where the link's writes at the end of
  // a turn are gathered, held by the link's owner; none, or gone: a post of its own.
  link(asio::ip::tcp::socket connection, std::shared_ptr<tls_context> tls, bool connecting,
       read_watch* watch = nullptr, std::shared_ptr<turn_writes> writes = nullptr);
  ~link();
  void start(handlers h, timing t);

  void send(const wire::frame& f);
  void send_encoded(std::span<const std::uint8_t> frames);  // frames already encoded
  void watch(liveness how);  // how the peer is watched from now on (a handshake until told)
  // Stops handing over frames (and reading) after the current one, until resume_reading();
  // meanwhile the link counts as alive.
  void pause_reading();
  void resume_reading();
  void close();   // at once
  void finish();  // writes what is queued, ends our direction, and closes once the peer ends its
  bool is_open() const { return open_; }

  std::uint32_t remote_ipv4() const { return remote_ipv4_; }
  // The handshake failed because the peer turned our key down (another site's, or another
  // version's): asking again will not help.
  bool key_refused() const { return key_refused_; }
  // What this link's TLS session gives both its ends alike (tls_channel::binding); zeros without
  // TLS, or before the handshake is over.
  std::array<std::uint8_t, 32> binding() const;
  // What the read buffer holds room for: tests check that a peer cannot make it grow ahead of
  // the bytes it sends.
  std::size_t read_capacity() const { return in_.capacity(); }

 private:
  void shake();       // the TLS handshake, as far as the peer's bytes allow
  void on_secured();  // frames may go both ways from now on
  void read();        // the next bytes: at once if some may wait, else once the socket has some
  void receive();
  void readable() override;                                         // the socket has bytes again
  std::ptrdiff_t take_bytes(std::uint8_t* into, std::size_t room);  // > 0, or handled
  bool decrypt(bool& filled);
  void take_frames(bool filled);
  void size_buffer(bool filled);
  friend class turn_writes;
  void write_soon();
  void write();
  bool send_some();  // true once the kernel has taken all of writing_
  bool more_to_write() const;
  void wait_writable();
  void look();  // the timer fired: what the watch says now
  void schedule(clock::time_point now);
  void give_up_unacknowledged();
  void fail();
  bool bytes_waiting();  // the peer's bytes wait in our kernel, unread
  bool unsent_moved();   // our kernel's unsent bytes went down since the last call
  void shut();
  void end_sending();

  asio::ip::tcp::socket& socket() { return socket_; }

  asio::ip::tcp::socket socket_;
  std::shared_ptr<tls_context> tls_context_;
  std::unique_ptr<tls_channel> tls_;  // null: the bytes go as they are
  read_watch* watch_;
  // Not held: the turn holds its links until their writes, and a turn that never comes (the
  // thread stopped) would keep both alive.
  std::weak_ptr<turn_writes> writes_;
  std::uint64_t watched_ = 0;  // our token in watch_, once registered
  bool connecting_;
  asio::steady_timer timer_;
  std::uint64_t timer_serial_ = 0;  // a wait that fires after a newer arm or a cancel is stale
  std::optional<clock::time_point> armed_for_;
  handlers handlers_;
  timing timing_{};
  watchdog dog_{{}, {}};
  std::optional<liveness>
      asked_;  // how the room asked the peer to be watched, before the handshake ended
  bool user_timeout_set_ = false;
  std::vector<std::uint8_t> in_;
  std::size_t in_used_ = 0;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> writing_;
  std::size_t written_ = 0;    // of writing_
  bool writing_now_ = false;   // the kernel's buffer was full: writing_ waits for room
  bool write_posted_ = false;  // a write at the end of this turn is on its way
  bool secured_ = false;       // the TLS handshake is done: frames may go out
  bool open_ = true;
  bool finishing_ = false;
  bool reading_ = false;   // a read is under way
  bool drained_ = false;   // the socket had nothing more at the last receive: wait for it
  bool paused_ = false;    // frames wait until resume_reading()
  bool detached_ = false;  // the owner let go: no more callbacks
  bool overflowed_ = false;
  bool key_refused_ = false;
  clock::time_point finish_started_;
  clock::time_point last_write_;  // the last progress of our writes, for a leave's stall check
  std::uint32_t remote_ipv4_ = 0;
  int unsent_ = 0;  // bytes in our kernel's send queue at the last look
};

}  // namespace zv::net
