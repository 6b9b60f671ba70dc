#pragma once
// The players of a room as its entries in the bucket tell them. Every member reads the same
// entries in the same order (the bucket's), so every member sees the same arrivals in the same
// order; a player's id is the revision that created its entry, so ids ascend in order of arrival,
// are never 0 and never given twice.
#include <cstdint>
#include <optional>
#include <set>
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
    std::uint64_t revision = 0;  // the entry's latest, whoever wrote it
    // It said it left: its last records to us may still be on their way.
    bool leaving = false;
  };
  enum class change { none, arrived, removed, leaving };

  // One write to an entry, in the bucket's order: the opened value, or nullopt for anything
  // that does not open (a stranger's bare delete or garbage), which changes nobody. Revisions
  // only grow. A removed player stays listed until drop().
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
  std::set<std::uint32_t> gone_;  // ids never come back (an old entry sent again by a stranger)
  std::uint64_t read_up_to_ = 0;
  std::uint32_t last_changed_ = 0;
};

}  // namespace zv::net::nats
