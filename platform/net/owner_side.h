#pragma once
// What the owner's thread and the engine's I/O thread share: the events waiting for poll(), the
// room as the owner sees it, and the sends waiting for the I/O thread. What both threads touch is
// guarded by one lock, taken once per batch on either side: the engine gathers a turn's events
// without it and hands them over whole, waking the owner once per turn of its thread at most,
// and the owner's poll() takes everything delivered at once, then hands it out one event at a
// time without the lock.
#include <atomic>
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

// An event for the owner; its name, or its data for a message, lies in its batch's bytes.
struct queued_event {
  event::type what = event::type::message;
  std::uint32_t player = 0;
  std::size_t at = 0, size = 0;
};

// Events handed over together, their names and data back to back, and the links that reached
// their bound with them. Batches go round between the threads and keep their room, so that a
// line costs no allocation and its bytes are copied once, into the batch, on the I/O thread.
struct event_batch {
  std::vector<queued_event> events;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> stopped;
  bool empty() const { return events.empty(); }
  void clear();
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
  // Adds an event to this turn's batch; bytes: its data for a message, else its name. from: the
  // link it came over (0: none). True when that link has reached its bound: as many events or
  // bytes waiting for the owner as it may have. The engine then stops reading it until the owner
  // has taken its events, and resume(link) is called (on the owner's thread). A link thus has at
  // most twice the bound on the owner's side: what waits here, and the batch the owner is taking.
  bool add(event::type what, std::uint32_t player, std::span<const std::uint8_t> bytes,
           std::uint64_t from);
  bool gathering() const { return !gathered_.empty(); }  // events wait for hand_over()
  // The owner's wake-up callback, shared so that a wake costs no copy of the callable.
  using wakeup = std::shared_ptr<const std::function<void()>>;
  // Queues what was added since the last hand-over. When the owner's queue was empty, returns
  // its wake-up, for the caller to call once every session of the thread has handed over (a
  // wake at once would find the others' events not there yet, and each would wake it again);
  // an owner that has not taken everything yet will come back for the rest.
  wakeup hand_over();
  static void wake_with(const wakeup& w);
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
  // A link's events on the owner's side, counted on the engine's thread: those gathered this
  // turn, and those handed over while the owner had taken `takes` batches (gone once it takes
  // another).
  struct tally {
    std::size_t events = 0, bytes = 0;
    std::size_t handed_events = 0, handed_bytes = 0;
    std::uint64_t takes = 0;
  };
  tally& tally_of(std::uint64_t link);
  void settle_tallies(std::uint64_t takes);  // after a hand-over in the owner's `takes`
  bool take_batch();  // moves what was delivered to taking_; false when there was nothing

  mutable std::mutex lock_;
  std::vector<event_batch> delivered_;  // handed over, not yet taken
  std::vector<event_batch> spare_;      // taken and emptied, for the engine to fill again
  std::atomic<bool> any_delivered_ =
      false;                              // delivered_ is not empty: poll() looks without the lock
  std::atomic<std::uint64_t> takes_ = 0;  // batches taken by the owner so far
  std::function<void(std::uint64_t)> resume_;
  wakeup wake_;
  std::vector<player_info> roster_;
  std::optional<room_info> room_;
  std::uint32_t own_ = 0;
  std::uint32_t host_ = 0;
  send_batch sends_;

  // The engine's thread alone: this turn's events, and the links with events on the owner's
  // side, the last one looked up kept at hand (a read brings a run of one link's events).
  event_batch gathered_;
  std::unordered_map<std::uint64_t, tally> tallies_;
  std::vector<tally*> counted_;  // those with events gathered this turn
  std::uint64_t run_link_ = 0;
  tally* run_ = nullptr;
  std::size_t sweep_at_ = 64;  // tallies kept before the stale ones are dropped

  // The owner's thread alone: the batches being handed out, from event taking_at_ of batch
  // taking_batch_ on, and the links to read again once they were taken.
  std::vector<event_batch> taking_;
  std::size_t taking_batch_ = 0, taking_at_ = 0;
  std::vector<std::uint64_t> resuming_;
};

}  // namespace zv::net
