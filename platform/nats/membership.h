#pragma once
// The players of a room as its entries in the bucket tell them. Every member reads the same
// entries in the same order (the bucket's), so every member sees the same arrivals in the same
// order; a player's id is the revision that created its entry, so ids ascend in order of arrival,
// are never 0 and never given twice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nats/records.h"

namespace zv::net::nats {

class membership {
 public:
  struct player {
    std::uint32_t id = 0;
    std::string name;
    std::string token;
    // Its entry is deleted: it left, and its last records to us may still be on their way.
    bool leaving = false;
  };
  enum class change { none, arrived, removed, leaving };

  // One entry as the bucket has it now: created or changed (the opened value), or deleted
  // (nullopt). Revisions only grow. A removed player stays listed until drop().
  change apply(std::string_view token, std::uint64_t revision, const std::optional<entry>& value);
  // Takes the player out (it said goodbye, or was waited for long enough).
  void drop(std::uint32_t id);

  // The last revision read: a player with an id at or below it that is not here is gone.
  std::uint64_t read_up_to() const { return read_up_to_; }
  // The player whose entry changed last (for the change apply() returned).
  std::uint32_t last_changed() const { return last_changed_; }

  const std::vector<player>& players() const { return players_; }  // in order of arrival
  const player* find(std::uint32_t id) const;
  const player* find_token(std::string_view token) const;
  // The place of a player among those not leaving (0 for the earliest); nullopt if not there.
  std::optional<std::size_t> rank(std::uint32_t id) const;
  std::size_t present() const;

 private:
  player* lookup_token(std::string_view token);
  std::vector<player> players_;
  std::uint64_t read_up_to_ = 0;
  std::uint32_t last_changed_ = 0;
};

}  // namespace zv::net::nats
