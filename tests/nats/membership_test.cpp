// The room's players as its entries tell them, read in the bucket's order.
#include <gtest/gtest.h>

#include "platform/nats/membership.h"

namespace zv::net::nats {
namespace {

using change = membership::change;

std::optional<entry> present(std::string name, std::uint32_t id = 0) {
  return entry{entry::state::present, id, std::move(name)};
}
const std::optional<entry> removed_entry = entry{entry::state::removed, 0, {}};
const std::optional<entry> left = entry{entry::state::left, 0, {}};
const std::optional<entry> unreadable = std::nullopt;

struct step {
  const char* token;
  std::uint64_t revision;
  std::optional<entry> value;
  change expected;
};

struct story {
  const char* what;
  std::vector<step> steps;
  std::vector<std::uint32_t> ids_after;  // in order of arrival, leaving ones included
};

TEST(Membership, EntriesTellArrivalsRemovalsAndDepartures) {
  const story stories[] = {
      {"arrivals in revision order",
       {{"a", 3, present("A"), change::arrived}, {"b", 7, present("B"), change::arrived}},
       {3, 7}},
      {"an entry is created once",
       {{"a", 3, present("A"), change::arrived}, {"a", 5, present("A2"), change::none}},
       {3}},
      {"a removed player stays until dropped",
       {{"a", 3, present("A"), change::arrived}, {"a", 4, removed_entry, change::removed}},
       {3}},
      {"a goodbye means leaving, once",
       {{"a", 3, present("A"), change::arrived},
        {"a", 4, left, change::leaving},
        {"a", 5, left, change::none}},
       {3}},
      {"what does not open changes nobody",
       {{"a", 3, present("A"), change::arrived},
        {"a", 4, unreadable, change::none},
        {"b", 5, unreadable, change::none}},
       {3}},
      {"departures of unknown tokens change nothing",
       {{"x", 3, left, change::none}, {"y", 4, removed_entry, change::none}},
       {}},
      {"a revision read already is read again by a restarted watch",
       {{"a", 3, present("A"), change::arrived}, {"b", 3, present("B"), change::none}},
       {3}},
      {"an entry written again keeps its id and its place",
       {{"b", 7, present("B"), change::arrived}, {"a", 9, present("A", 3), change::arrived}},
       {3, 7}},
      {"an id from the future is refused", {{"a", 3, present("A", 4), change::none}}, {}},
      {"an id taken already is refused",
       {{"a", 3, present("A"), change::arrived}, {"b", 9, present("B", 3), change::none}},
       {3}},
      {"revisions past 32 bits make no player",
       {{"a", 0x100000000ull, present("A"), change::none}},
       {}},
  };
  for (const auto& s : stories) {
    membership m;
    for (const auto& st : s.steps)
      EXPECT_EQ(m.apply(st.token, st.revision, st.value), st.expected) << s.what;
    std::vector<std::uint32_t> ids;
    for (const auto& p : m.players()) ids.push_back(p.id);
    EXPECT_EQ(ids, s.ids_after) << s.what;
  }
}

TEST(Membership, RanksCountOnlyThoseNotLeaving) {
  membership m;
  m.apply("a", 3, present("A"));
  m.apply("b", 5, present("B"));
  m.apply("c", 9, present("C"));
  EXPECT_EQ(m.rank(9), 2u);
  m.apply("a", 10, left);
  EXPECT_EQ(m.rank(3), std::nullopt);
  EXPECT_EQ(m.rank(5), 0u);
  EXPECT_EQ(m.rank(9), 1u);
  EXPECT_EQ(m.present(), 2u);
  EXPECT_EQ(m.read_up_to(), 10u);
  EXPECT_EQ(m.last_changed(), 3u);
  m.drop(3);
  EXPECT_EQ(m.find(3), nullptr);
  EXPECT_EQ(m.apply("a", 11, present("A", 3)), change::none) << "a player gone does not come back";
  EXPECT_EQ(m.find_token("b")->id, 5u);
}

}  // namespace
}  // namespace zv::net::nats
