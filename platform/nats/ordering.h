#pragma once
// Guaranteed, ordered delivery from each player to the others over a server that may lose
// messages when a connection breaks. Each sender numbers everything it sends in the room in one
// sequence (1, 2, 3, ...): lines to everybody, and private lines to one, whose place in the
// sequence everybody else learns from an aside. Every record also says how far the sender had
// read the room's entries when it sent it, and when it sent the record before, so that a
// newcomer knows where its own part of the sequence begins. The recipient delivers in that
// order, holds what comes early and asks again for what is missing; the sender keeps what it
// sent for a while, to send it again when asked.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/nats/records.h"

namespace zv::net::nats {

using steady = std::chrono::steady_clock;

// The records of one sender to us, put back into the order it sent them.
class inbound_sender {
 public:
  // Records that arrive before an earlier one are held, up to these limits (anything past them
  // is dropped, and asked for again once the gap is filled).
  static constexpr std::size_t max_held = 4096;
  static constexpr std::size_t max_held_bytes = 16u << 20;

  // own: our player id. The sender's records with `known` below it were sent before it knew us:
  // they are not ours, and only tell us that our part begins later.
  explicit inbound_sender(std::uint32_t own) : own_(own) {}

  // Takes one numbered record (data, bye or aside); returns what can now be delivered, in order:
  // data and a bye for us (asides only move the numbering on).
  std::vector<record> take(record r);
  // The number of the next record to deliver (while our first is not known, the one after the
  // last we know was not ours).
  std::uint64_t expected() const { return next_ ? next_ : before_ + 1; }
  // Records are held: one before them is missing.
  bool gap() const { return !held_.empty(); }

 private:
  // Moves what is now in order from the held records to ready.
  void release(std::vector<record>& ready);

  std::uint32_t own_;
  std::uint64_t next_ = 0;    // 0: where our part of the sender's numbering begins is not known
  std::uint64_t before_ = 0;  // the last number we saw that the sender sent before it knew us
  std::map<std::uint64_t, record> held_;
  std::size_t held_bytes_ = 0;
};

// What we sent in the room, kept for a time for resending.
class outbound_log {
 public:
  struct kept {
    std::uint64_t seq;
    record_kind kind;
    std::uint32_t to;                      // 0: everybody
    std::uint64_t known;                   // how far we had read the room's entries when we sent it
    std::uint64_t was;                     // the same for the record before it
    std::shared_ptr<const bytes> payload;  // data only
  };

  explicit outbound_log(steady::duration keep) : keep_(keep) {}

  // Numbers one record (the next of our one sequence) and keeps it.
  const kept& append(record_kind kind, std::uint32_t to, std::uint64_t known,
                     std::shared_ptr<const bytes> payload, steady::time_point now);
  // The number of the last record sent (0: none).
  std::uint64_t last() const { return last_; }
  // A player we have just learnt of: our records from the next one on are for it too.
  void met(std::uint32_t player) { first_for_[player] = last_ + 1; }
  // The first of our records for that player (1 for the players there before our first).
  std::uint64_t first_for(std::uint32_t player) const;
  void forget(std::uint32_t player) { first_for_.erase(player); }
  // Everything from seq on, in order; nullopt when some of it is no longer kept.
  std::optional<std::vector<kept>> since(std::uint64_t seq) const;
  // Drops what is older than the keeping time.
  void prune(steady::time_point now);

 private:
  steady::duration keep_;
  std::uint64_t last_ = 0, last_known_ = 0;
  std::deque<std::pair<steady::time_point, kept>> kept_;
  std::unordered_map<std::uint32_t, std::uint64_t> first_for_;
};

}  // namespace zv::net::nats
