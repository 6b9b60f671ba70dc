#pragma once
// Guaranteed, ordered delivery between two players over a server that may lose messages when a
// connection breaks. Each sender numbers what it sends to each recipient (1, 2, 3, ...); the
// recipient delivers in that order, holds what comes early, and asks again for what is missing;
// the sender keeps what it sent for a while, to send it again when asked.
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
class inbound_pair {
 public:
  // Records that arrive before an earlier one are held, up to these limits (anything past them
  // is dropped, and asked for again once the gap is filled).
  static constexpr std::size_t max_held = 4096;
  static constexpr std::size_t max_held_bytes = 16u << 20;

  // Takes one numbered record (data or bye); returns what can now be delivered, in order.
  std::vector<record> take(record r);
  // The number of the next record to deliver.
  std::uint64_t expected() const { return next_; }
  // Records are held: one before them is missing.
  bool gap() const { return !held_.empty(); }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, record> held_;
  std::size_t held_bytes_ = 0;
};

// What we sent to each recipient, kept for a time for resending.
class outbound_log {
 public:
  struct kept {
    std::uint64_t seq;
    record_kind kind;
    std::shared_ptr<const bytes> payload;  // one payload shared by every recipient of a line
  };

  explicit outbound_log(steady::duration keep) : keep_(keep) {}

  // Numbers one record to `to` and keeps it.
  std::uint64_t append(std::uint32_t to, record_kind kind, std::shared_ptr<const bytes> payload,
                       steady::time_point now);
  // The number of the last record sent to `to` (0: none).
  std::uint64_t last(std::uint32_t to) const;
  // Everything sent to `to` from seq on, in order; nullopt when some of it is no longer kept.
  std::optional<std::vector<kept>> since(std::uint32_t to, std::uint64_t seq) const;
  // Recipients we have sent something to.
  std::vector<std::uint32_t> recipients() const;
  void forget(std::uint32_t to);
  // Drops what is older than the keeping time (each recipient keeps at least its last number).
  void prune(steady::time_point now);

 private:
  struct pair {
    std::uint64_t last = 0;
    std::deque<std::pair<steady::time_point, kept>> kept_records;
  };
  steady::duration keep_;
  std::unordered_map<std::uint32_t, pair> pairs_;
};

}  // namespace zv::net::nats
