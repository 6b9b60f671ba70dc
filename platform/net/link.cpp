#include "platform/net/link.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/net/tls.h"

namespace zv::net {

namespace {
// Small to start with: a room of 200 has 199 links in every member, and records are 288 bytes.
// The buffer doubles while reads fill it and grows to hold a large frame whole.
constexpr std::size_t read_chunk = 4 * 1024;
constexpr std::size_t read_max = 256 * 1024;
// A peer that leaves this much unread is treated as gone: guaranteed delivery to it is no longer
// possible, and holding more would let one stalled peer exhaust the memory of the room.
constexpr std::size_t max_queued = 64u * 1024 * 1024;
// Received bytes taken at once with TLS (on the stack), and queued bytes sealed at once.
constexpr std::size_t tls_read = 32 * 1024;
constexpr std::size_t seal_slice = 256 * 1024;
}  // namespace

void turn_writes::add(std::shared_ptr<link> l) {
  due_.push_back(std::move(l));
  if (posted_) return;
  posted_ = true;
  asio::post(io_, [self = shared_from_this()] {
    self->posted_ = false;
    self->write_due();
  });
}

void turn_writes::write_due() {
  std::swap(due_, writing_);  // a write may queue a link again (for the next turn)
  for (auto& l : writing_) {
    l->write_posted_ = false;
    l->write();
  }
  writing_.clear();
}

link::link(asio::ip::tcp::socket connection, std::shared_ptr<tls_context> tls, bool connecting,
           read_watch* watch, std::shared_ptr<turn_writes> writes)
    : socket_(std::move(connection)),
      tls_context_(std::move(tls)),
      watch_(watch),
      writes_(std::move(writes)),
      connecting_(connecting),
      timer_(socket_.get_executor()) {
  if (tls_context_) tls_ = std::make_unique<tls_channel>(*tls_context_, connecting);
  asio::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  auto remote = socket_.remote_endpoint(ec);
  if (!ec && remote.address().is_v4()) remote_ipv4_ = remote.address().to_v4().to_uint();
}

link::~link() {
  if (watched_) watch_->remove(watched_);
}

void link::start(handlers h, timing t) {
  handlers_ = std::move(h);
  timing_ = t;
  auto now = clock::now();
  dog_ = watchdog(t, now);
  last_write_ = now;
  in_.resize(read_chunk);
  schedule(now);
  if (!tls_) {
    on_secured();
    return read();
  }
  // From a turn of its own, as every end of a link is told: the caller is still adopting it.
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    if (!self->open_) return;
    self->shake();
    if (self->open_ && !self->secured_) self->read();
  });
}

// Sends what the handshake has to say; on success the link's frames begin.
void link::shake() {
  auto step = tls_->handshake();
  write();
  key_refused_ = step == tls_channel::step::refused;
  if (step == tls_channel::step::failed || key_refused_) return fail();
  if (step == tls_channel::step::done) on_secured();
}

// What was sent before the handshake ended goes out now, and the peer is watched as the room
// asked meanwhile.
void link::on_secured() {
  if (!open_) return;
  dog_.heard(clock::now());
  secured_ = true;
  write();
  if (asked_) watch(*asked_);
  if (!detached_ && handlers_.on_secured) handlers_.on_secured(*this);
}

std::array<std::uint8_t, 32> link::binding() const {
  return tls_ && secured_ ? tls_->binding() : std::array<std::uint8_t, 32>{};
}

void link::send(const wire::frame& f) {
  if (!open_ || finishing_) return;
  wire::encode(f, pending_);
  write_soon();
}

void link::send_encoded(std::span<const std::uint8_t> frames) {
  if (!open_ || finishing_) return;
  pending_.insert(pending_.end(), frames.begin(), frames.end());
  write_soon();
}

// The frames queued in one turn of the I/O thread (a burst of the owner's sends, a line to
// everybody) leave together at its end, in one record and one send, rather than the first alone
// and the rest after it. A write under way takes them when it ends.
void link::write_soon() {
  if (write_posted_ || writing_now_) return;
  write_posted_ = true;
  if (auto writes = writes_.lock()) return writes->add(shared_from_this());
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    self->write_posted_ = false;
    self->write();
  });
}

// Bytes of the TLS handshake are no sign of life: it must end within the handshake time however
// a peer trickles it, even on a link the room already watches otherwise.
void link::watch(liveness how) {
  if (!open_) return;
  if (!secured_) {
    asked_ = how;
    return;
  }
  auto now = clock::now();
  dog_.watch(how, now);
  if (how == liveness::quiet) give_up_unacknowledged();
  // A deadline already past is acted on from the timer, never from inside the caller, which may
  // be walking its list of links.
  schedule(now);
}

// A mesh link has no timer of its own: bytes on it that the peer's kernel does not acknowledge
// (an unreachable machine, a cable pulled) end it, at no cost while all is well. The kernel gives
// up likewise on a peer that keeps its receive window shut that long, which an honest peer does
// while its owner leaves its events untaken: hence three keep-alive timeouts rather than one.
void link::give_up_unacknowledged() {
  if (user_timeout_set_) return;
  user_timeout_set_ = true;
  unsigned ms = static_cast<unsigned>(3 * timing_.timeout.count());
  ::setsockopt(socket().native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

// Right after a receive that emptied the socket, the next bytes are awaited without asking the
// kernel first (an empty read is a wasted system call); otherwise, and whenever bytes may have
// come while nothing waited for them (a pause), the socket is read at once.
void link::read() {
  if (!open_ || paused_ || reading_) return;
  reading_ = true;
  auto self = shared_from_this();
  if (drained_ && !(tls_ && tls_->buffered())) {
    if (watch_ && !watched_) watched_ = watch_->add(socket_.native_handle());
    if (watched_) return watch_->wait(watched_, self);
    socket_.async_wait(asio::socket_base::wait_read, [self](const asio::error_code& ec) {
      self->reading_ = false;
      if (!self->open_) return;
      if (ec) return self->fail();
      self->drained_ = false;
      self->receive();
    });
  } else {
    asio::post(socket_.get_executor(), [self] {
      self->reading_ = false;
      self->receive();
    });
  }
}

void link::readable() {
  reading_ = false;
  if (!open_) return;
  drained_ = false;
  receive();
}

// One read of the socket, then every frame it completed. With TLS, the records are opened from a
// buffer on the stack, and only a partial record outlives the call (tls_channel::keep).
void link::receive() {
  if (!open_ || paused_) return;
  bool filled = false;
  if (tls_) {
    std::uint8_t raw[tls_read];
    if (!tls_->buffered()) {
      auto n = take_bytes(raw, sizeof raw);
      if (n <= 0) return;
      tls_->received(std::span(raw, static_cast<std::size_t>(n)));
    }
    if (!secured_) shake();
    bool ok = !open_ || !secured_ || decrypt(filled);
    tls_->keep();
    if (!open_) return;
    if (!ok) return fail();
    if (!secured_) return read();
  } else {
    auto room = in_.size() - in_used_;
    auto n = take_bytes(in_.data() + in_used_, room);
    if (n <= 0) return;
    in_used_ += static_cast<std::size_t>(n);
    filled = static_cast<std::size_t>(n) == room;
  }
  take_frames(filled);
}

// Bytes from the socket; when there are none, it has been taken care of (a wait for more, or
// the link's end).
std::ptrdiff_t link::take_bytes(std::uint8_t* into, std::size_t room) {
  for (;;) {
    auto n = ::recv(socket_.native_handle(), into, room, MSG_DONTWAIT);
    if (n > 0) {
      drained_ = static_cast<std::size_t>(n) < room;
      if (secured_) dog_.heard(clock::now());
      return n;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      drained_ = true;
      read();
      return 0;
    }
    fail();  // the peer ended the connection, or it broke
    return -1;
  }
}

// Opens the records received into the read buffer, as far as it has room; false when a record
// does not open or the peer ended the session.
bool link::decrypt(bool& filled) {
  while (in_used_ < in_.size()) {
    auto n = tls_->read(std::span(in_.data() + in_used_, in_.size() - in_used_));
    if (n < 0) return false;
    if (n == 0) return true;
    in_used_ += static_cast<std::size_t>(n);
  }
  filled = true;
  return true;
}

// Hands over the whole frames that came, then reads on; a pause stops both where it finds them,
// and what is left waits in the buffer (and the peer's further bytes in the kernels, until TCP
// holds the peer back).
void link::take_frames(bool filled) {
  std::size_t at = 0;
  while (open_ && !paused_) {
    const std::span<const std::uint8_t> rest(in_.data() + at, in_used_ - at);
    wire::frame_header h;
    const auto got = wire::read_header(rest, h);
    if (got == wire::malformed) return fail();
    if (got == 0 || rest.size() - 4 < h.length) break;  // the rest of the frame is to come
    if (h.type == wire::frame_type::data) {
      at += 4 + std::size_t{h.length};
      // Any bytes make a data frame: handed over where they lie, with no copy of their own.
      if (!detached_ && handlers_.on_data)
        handlers_.on_data(*this, rest.subspan(wire::header_size, h.length - 1));
      continue;
    }
    wire::frame f;
    const auto used = wire::decode(rest, f);
    if (used == wire::malformed) return fail();
    at += used;
    if (!detached_ && handlers_.on_frame) handlers_.on_frame(*this, f);
  }
  if (!open_) return;
  std::copy(in_.begin() + static_cast<std::ptrdiff_t>(at),
            in_.begin() + static_cast<std::ptrdiff_t>(in_used_), in_.begin());
  in_used_ -= at;
  if (paused_) return;
  size_buffer(filled);
  read();
}

// Bytes that come meanwhile raise no wake-up that a later wait would see: the socket is read
// again at once on resuming.
void link::pause_reading() {
  paused_ = true;
  drained_ = false;
}

// From a turn of its own: never from inside the frame handler that the link is calling.
void link::resume_reading() {
  asio::post(timer_.get_executor(), [self = shared_from_this()] {
    if (!self->paused_) return;
    self->paused_ = false;
    self->dog_.heard(clock::now());  // the pause was ours, not the peer's silence
    if (self->open_ && !self->reading_) self->take_frames(false);
  });
}

// Room for what comes next, never ahead of the bytes that came: the buffer doubles while reads
// fill it (a busy peer, up to read_max), and for a frame larger than the buffer it doubles as the
// frame's bytes arrive, never past the frame's own length; once a large frame has passed it
// shrinks back. A header that announces a mebibyte thus costs nothing until the mebibyte comes.
void link::size_buffer(bool filled) {
  auto size = in_.size();
  if (filled && size < read_max) size = std::min(size * 2, read_max);
  wire::frame_header h;
  if (in_used_ == in_.size() &&
      wire::read_header(std::span(in_.data(), in_used_), h) == wire::header_size)
    size = std::max(size, std::min(in_.size() * 2, 4 + std::size_t{h.length}));
  else if (in_used_ == 0 && in_.size() > read_max)
    size = read_max;
  if (size == in_.size()) return;
  in_.resize(size);
  if (size < in_.capacity()) in_.shrink_to_fit();
}

// Everything queued leaves in one write: with TLS, sealed into as few records as fit (up to
// 16 KiB each, the handshake's own messages first), a slice at a time so that a long queue is
// never copied whole. The socket is tried at once; only a full kernel buffer makes the link wait
// for room (Asio's own write costs an operation, a lock and a handler per write).
void link::write() {
  while (open_ && !writing_now_) {
    if (pending_.size() > max_queued) {
      // Not from inside send(): the owner may be walking its list of links.
      if (!overflowed_)
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->fail(); });
      overflowed_ = true;
      return;
    }
    if (tls_) {
      if (secured_ && !pending_.empty()) {
        auto slice = std::min(pending_.size(), seal_slice);
        if (!tls_->seal(std::span(pending_.data(), slice))) {
          asio::post(timer_.get_executor(), [self = shared_from_this()] { self->fail(); });
          return;
        }
        if (slice == pending_.size())
          pending_.clear();
        else
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(slice));
      }
      tls_->take_sealed(writing_);
    } else if (secured_) {
      writing_.clear();
      writing_.swap(pending_);
    }
    if (writing_.empty()) {
      // Everything queued is out (a write posted for this turn may find it so): a leave ends our
      // direction now.
      if (finishing_ && !more_to_write()) end_sending();
      return;
    }
    written_ = 0;
    if (!send_some()) return;
    writing_.clear();
  }
}

bool link::more_to_write() const { return !pending_.empty() || (tls_ && tls_->has_sealed()); }

// Piece by piece as the kernel takes them, so that every step the peer takes counts as progress
// (a leave waits for a slow peer only while it keeps taking our bytes). A broken connection is
// told from a turn of its own: the caller may be walking its list of links.
bool link::send_some() {
  while (written_ < writing_.size()) {
    auto n = ::send(socket_.native_handle(), writing_.data() + written_, writing_.size() - written_,
                    MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      last_write_ = clock::now();
      dog_.said(last_write_);
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    writing_now_ = true;  // nothing more is written either way
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_writable();
    } else {
      asio::post(timer_.get_executor(), [self = shared_from_this()] { self->fail(); });
    }
    return false;
  }
  return true;
}

void link::wait_writable() {
  socket_.async_wait(asio::socket_base::wait_write,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       if (!self->open_) return;
                       if (ec) return self->fail();
                       if (!self->send_some()) return;
                       self->writing_now_ = false;
                       self->writing_.clear();
                       self->write();  // what was queued meanwhile follows, or our side ends
                     });
}

void link::look() {
  if (!open_) return;
  auto now = clock::now();
  // A link we do not read (its events wait for the owner) says nothing about the peer.
  if (paused_) dog_.heard(now);
  auto v = dog_.look(now);
  if (v.overdue) {
    // After the handshake, bytes waiting unread mean that we were slow (a busy or stopped
    // process), not the peer.
    if (!secured_ || !bytes_waiting()) return fail();
    dog_.heard(now);
  }
  // A peer that stops taking our bytes while we leave gets what it took: leaving may not hang.
  // Nor may a peer that never closes its end once we have ended ours. Bytes that left our
  // kernel since the last look count as progress, though we had no time to see them go.
  if (finishing_ && unsent_moved()) last_write_ = now;
  if (finishing_ && now - std::max(finish_started_, last_write_) > timing_.timeout) return shut();
  if (v.ping && !finishing_ && pending_.empty() && !writing_now_) {
    dog_.said(now);
    send(wire::ping{});
  }
  schedule(now);
}

// One timer at most, armed for the earliest thing to look at: the watch's next moment, and while
// we leave, a look at our writes' progress twice an interval.
void link::schedule(clock::time_point now) {
  auto next = dog_.look(now).next;
  if (finishing_) {
    auto check = now + std::max(std::min(timing_.interval, timing_.handshake) / 2,
                                std::chrono::milliseconds(10));
    next = next ? std::min(*next, check) : check;
  }
  if (armed_for_ && next && *armed_for_ <= *next) return;  // it fires in time, and looks again then
  auto serial = ++timer_serial_;
  armed_for_ = next;
  if (!next) return (void)timer_.cancel();
  timer_.expires_at(*next);
  timer_.async_wait([self = shared_from_this(), serial, due = *next](const asio::error_code& ec) {
    if (ec || serial != self->timer_serial_) return;
    self->armed_for_.reset();
    // Woken a whole timeout late, we were stopped (or starved): the peer's silence meanwhile
    // says nothing about the peer, which gets a fresh allowance.
    auto now = clock::now();
    if (now - due > self->timing_.timeout) self->dog_.heard(now);
    self->look();
  });
}

bool link::bytes_waiting() {
  int n = 0;
  return ::ioctl(socket().native_handle(), FIONREAD, &n) == 0 && n > 0;
}

bool link::unsent_moved() {
  int n = 0;
  if (::ioctl(socket().native_handle(), SIOCOUTQ, &n) != 0) return false;
  bool moved = n < unsent_;
  unsent_ = n;
  return moved;
}

void link::fail() {
  if (!open_) return;
  shut();
  if (!detached_ && handlers_.on_lost) {
    detached_ = true;
    handlers_.on_lost(*this);
  }
}

void link::shut() {
  if (!open_) return;
  open_ = false;
  if (watched_) watch_->remove(std::exchange(watched_, 0));
  asio::error_code ec;
  timer_.cancel();
  socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket().close(ec);
  pending_.clear();
}

void link::close() {
  detached_ = true;
  shut();
}

void link::finish() {
  detached_ = true;
  resume_reading();  // the rest is read and dropped until the peer ends its side
  if (!open_ || finishing_) return;
  finishing_ = true;
  finish_started_ = clock::now();
  const bool idle = !writing_now_ && !write_posted_ && pending_.empty();
  schedule(clock::now());
  if (idle) end_sending();
}

void link::end_sending() {
  if (!open_) return;
  // Only our direction ends here; the socket stays open and read until the peer closes its end.
  // Closing it at once while bytes from the peer lay unread would make the kernel reset the
  // connection and throw away whatever of ours had not reached the peer yet. (No TLS close
  // notice: the room's own leave frame says that the end is meant.)
  asio::error_code ec;
  socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace zv::net
