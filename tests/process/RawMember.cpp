/*
 * Enters a room over a raw link and then holds its place there from a background thread. Join does
 * the handshake on the caller's thread and starts Run only once the room has assigned a player ID.
 * From then on Run owns the traffic: it throws away what arrives, sends pings when idle, and
 * repeats the batch of frames that Flood hands over under lock_. The destructor raises ending_ and
 * waits for the thread.
 */
#include "tests/process/RawMember.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/net/wire.h"

namespace zv::testing {
namespace {

namespace wire = net::wire;

}  // namespace

std::unique_ptr<RawMember> RawMember::Join(std::uint16_t port, const net::guid& application,
                                           const net::guid& instance, const std::string& name,
                                           std::string& why) {
  // An insider: it holds the tests' site key, as any member of the room does.
  auto link = RawLink::ToLoopback(port);
  if (!link->Connected()) {
    why = "no room listens on port " + std::to_string(port);
    return nullptr;
  }
  if (!link->Secured()) {
    why = "the room refused the TLS handshake";
    return nullptr;
  }
  wire::hello hello;
  hello.application = application;
  hello.instance = instance;
  if (!link->Send(hello) || !link->Send(wire::create_player{name})) {
    why = "the room closed the connection at once";
    return nullptr;
  }
  const auto welcome = link->Next(10s);
  if (!welcome || !std::holds_alternative<wire::welcome>(*welcome)) {
    why = "the room sent no welcome";
    return nullptr;
  }
  std::unique_ptr<RawMember> m(new RawMember(std::move(link)));
  m->host_player_ = std::get<wire::welcome>(*welcome).host_player;
  // Other messages may come before the player is created and are skipped. Each one starts a new
  // wait of 10 seconds.
  for (;;) {
    const auto next = m->link_->Next(10s);
    if (!next) {
      why = "the room created no player";
      return nullptr;
    }
    if (const auto* created = std::get_if<wire::player_created>(&*next)) {
      m->player_ = created->id;
      break;
    }
  }
  // An ID of 0 is the room's refusal.
  if (m->player_ == 0) {
    why = "the room is full";
    return nullptr;
  }
  // From here on one thread reads and writes as the socket allows.
  m->thread_ = std::thread([member = m.get()] { member->Run(); });
  return m;
}

RawMember::~RawMember() {
  // Run checks this flag each round and its poll() waits at most 50 ms. Joining before the members
  // are destroyed matters because the thread uses them through a raw pointer.
  ending_ = true;
  if (thread_.joinable()) thread_.join();
}

void RawMember::Flood(std::vector<std::uint8_t> payload, std::uint64_t limit) {
  // Many frames a write, so that the flood costs the flooder few system calls.
  std::vector<std::uint8_t> frames;
  std::uint64_t count = 0;
  do {
    wire::encode_data(payload, frames);
    ++count;
  } while (frames.size() < 256 * 1024);
  // The batch is built before locking, so Run is not held up by the encoding.
  std::lock_guard guard(lock_);
  frames_ = std::move(frames);
  frames_per_batch_ = count;
  limit_ = limit;
  flooding_ = true;
}

void RawMember::Run() {
  // Bytes of the current batch already written; anything but 0 means the stream may be in the
  // middle of a frame.
  std::size_t done = 0;
  std::vector<std::uint8_t> sink(64 * 1024), ping;
  wire::encode(wire::ping{}, ping);
  auto last_write = std::chrono::steady_clock::now();
  while (!ending_) {
    std::unique_lock guard(lock_);
    // A batch once begun is finished, so that the stream stays whole.
    const bool writing = done != 0 || (flooding_ && !stop_ && (limit_ == 0 || sent_ < limit_));
    // POLLOUT is asked for only when there is something to write, as a writable socket would
    // otherwise wake poll() at once every round.
    pollfd p{link_->Fd(), static_cast<short>(writing ? POLLIN | POLLOUT : POLLIN), 0};
    guard.unlock();
    // Bytes the link already holds would not make the socket readable, so poll() is skipped.
    // revents then stays 0 and this round only reads.
    const int ready = link_->Buffered() ? 1 : poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    std::size_t n = 0;
    if ((p.revents & POLLIN) || link_->Buffered()) {
      if (link_->TryRead(sink, n) == RawLink::Io::gone) break;
    } else if (p.revents & (POLLERR | POLLHUP)) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (p.revents & POLLOUT) {
      guard.lock();
      const auto io = link_->TryWrite(std::span(frames_).subspan(done), n);
      if (io == RawLink::Io::gone) break;
      if (io == RawLink::Io::done) {
        done += n;
        last_write = now;
      }
      if (done == frames_.size()) {
        // Sent frames are counted by whole batches, so the limit is rounded up: with 256 frames a
        // batch and a limit of 300, 512 go out.
        sent_ += frames_per_batch_;
        done = 0;
      }
    } else if (done == 0 && now - last_write > std::chrono::milliseconds(100)) {
      // Silence would get it dropped; a ping fits only between two frames.
      if (!link_->Write(ping)) break;
      last_write = now;
    }
  }
  // Set only when the loop broke off because the connection failed, not when the destructor ended
  // it.
  if (!ending_) closed_ = true;
}

}  // namespace zv::testing
