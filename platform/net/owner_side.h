#pragma once
// What the owner's thread and the engine's I/O thread share: the events waiting for poll(), the
// room as the owner sees it, and the sends waiting for the I/O thread. What both threads touch is
// guarded by one lock, taken once per batch on either side: the engine hands over whole batches
// and wakes the owner once per turn of its thread at most, and the owner's poll() takes
// everything delivered at once, then hands it out one event at a time without the lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/net/session.h"

namespace zv::net {

// An event for the owner and the link it came over (0: none), so that the events a link has
// waiting can be counted. Once queued, its data lies in the queue's byte buffer (at, size).
struct queued_event {
  event what;
  std::uint64_t from = 0;
  std::size_t at = 0, size = 0;
};

// Sends queued by the owner, in order, their bytes back to back.
struct send_batch {
  struct item {
    std::uint32_t to;
    std::size_t size;
  };
  std::vector<item> items;
  std::vector<std::uint8_t> bytes;
  void clear() {
    items.clear();
    bytes.clear();
  }
};

class owner_side {
 public:
  // ---- the engine's thread
  // Appends the events in order and empties the batch; their data is copied into the queue's
  // byte buffer, so that every allocation of the batch is freed on the thread that made it (a
  // free from the owner's thread contends for the I/O thread's heap). True when the queue was
  // empty, and the owner is then to be woken (wake()): an owner that has not taken everything yet
  // will come back for the rest. Links whose waiting events reach the bound are added to `stop`:
  // the engine stops reading them until the owner has taken their events, and then resume(link) is
  // called (on the owner's thread). A link thus has at most twice the bound on the owner's side:
  // what waits here, and the batch the owner is taking.
  bool deliver(std::vector<queued_event>& batch, std::vector<std::uint64_t>& stop);
  void on_resume(std::function<void(std::uint64_t)> resume);  // before any event is delivered
  void wake();                                                // a future became ready
  void publish(std::optional<room_info> room, std::uint32_t own, std::uint32_t host);
  void opened(const std::vector<player_info>& present);  // the roster as the room was opened
  // Swaps the queued sends into `into` (emptied first).
  void take_sends(send_batch& into);

  // ---- the owner's thread
  std::optional<event> poll();
  std::vector<player_info> players() const;
  std::optional<room_info> room() const;
  std::uint32_t own() const;
  std::uint32_t host() const;
  void set_wakeup(std::function<void()> wake);
  // Queues a send; true when it is the first of a batch (the caller hands the batch over).
  bool queue_send(std::uint32_t to, std::span<const std::uint8_t> data);
  void forget_room();  // after close(): no event of that room remains

 private:
  struct waiting {  // a link's events in the queue
    std::size_t events = 0;
    std::size_t bytes = 0;
    bool stopped = false;
  };
  void wake_with(std::shared_ptr<const std::function<void()>> w);
  bool take_batch();  // moves what was delivered to taking_; false when there was nothing

  mutable std::mutex lock_;
  std::vector<queued_event> events_;                    // delivered, not yet taken
  std::vector<std::uint8_t> bytes_;                     // their data, back to back
  std::unordered_map<std::uint64_t, waiting> waiting_;  // per link with events in the queue
  std::function<void(std::uint64_t)> resume_;
  std::shared_ptr<const std::function<void()>> wake_;  // shared: no copy of the callable per wake
  std::vector<player_info> roster_;
  std::optional<room_info> room_;
  std::uint32_t own_ = 0;
  std::uint32_t host_ = 0;
  send_batch sends_;

  // The owner's thread alone: the batch being handed out, from taking_at_ on, and the links to
  // read again once it was taken.
  std::vector<queued_event> taking_;
  std::vector<std::uint8_t> taking_bytes_;
  std::size_t taking_at_ = 0;
  std::vector<std::uint64_t> resuming_;
};

}  // namespace zv::net
