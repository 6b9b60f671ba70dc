// Delivery in order between two players: what comes early is held, what was sent is kept.
#include <gtest/gtest.h>

#include "platform/nats/ordering.h"

namespace zv::net::nats {
namespace {

using namespace std::chrono_literals;

record numbered(std::uint64_t seq, record_kind kind = record_kind::data) {
  return record{kind, 2, 1, seq, bytes{static_cast<std::uint8_t>(seq)}};
}

std::vector<std::uint64_t> numbers(const std::vector<record>& rs) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rs) out.push_back(r.seq);
  return out;
}

struct arrival_case {
  const char* what;
  std::vector<std::uint64_t> arrive;
  std::vector<std::uint64_t> delivered;  // in the order delivered
  std::uint64_t expected_after;
  bool gap_after;
};

TEST(InboundPair, DeliversInTheSendersOrderWhateverTheArrivalOrder) {
  const arrival_case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}, 4, false},
      {"late first", {2, 3, 1}, {1, 2, 3}, 4, false},
      {"reversed", {4, 3, 2, 1}, {1, 2, 3, 4}, 5, false},
      {"duplicates", {1, 1, 2, 1, 2, 3}, {1, 2, 3}, 4, false},
      {"a hole stays a hole", {1, 3, 4}, {1}, 2, true},
      {"held twice", {3, 3, 2, 1}, {1, 2, 3}, 4, false},
      {"nothing from the start", {2}, {}, 1, true},
  };
  for (const auto& c : cases) {
    inbound_pair in;
    std::vector<std::uint64_t> got;
    for (const auto seq : c.arrive)
      for (const auto& r : in.take(numbered(seq))) got.push_back(r.seq);
    EXPECT_EQ(got, c.delivered) << c.what;
    EXPECT_EQ(in.expected(), c.expected_after) << c.what;
    EXPECT_EQ(in.gap(), c.gap_after) << c.what;
  }
}

TEST(InboundPair, HoldsABoundedNumberAndGetsTheRestWhenAskedAgain) {
  inbound_pair in;
  for (std::uint64_t seq = 2; seq < 2 + inbound_pair::max_held + 10; ++seq) in.take(numbered(seq));
  // The missing first one arrives: what was held comes with it, then the sender sends the rest
  // again (it was asked from the first one not delivered).
  auto ready = in.take(numbered(1));
  EXPECT_EQ(ready.size(), inbound_pair::max_held + 1);
  EXPECT_EQ(in.expected(), inbound_pair::max_held + 2);
  EXPECT_FALSE(in.gap());
  EXPECT_EQ(numbers(in.take(numbered(in.expected()))),
            std::vector<std::uint64_t>{inbound_pair::max_held + 2});
}

TEST(OutboundLog, NumbersEachRecipientApartAndKeepsForResending) {
  outbound_log log(10s);
  const auto t0 = steady::now();
  auto p = std::make_shared<const bytes>(bytes{1, 2});
  EXPECT_EQ(log.append(7, record_kind::data, p, t0), 1u);
  EXPECT_EQ(log.append(7, record_kind::data, p, t0), 2u);
  EXPECT_EQ(log.append(8, record_kind::data, p, t0), 1u);
  EXPECT_EQ(log.append(7, record_kind::bye, nullptr, t0), 3u);
  EXPECT_EQ(log.last(7), 3u);
  EXPECT_EQ(log.last(9), 0u);

  const auto from2 = log.since(7, 2);
  ASSERT_TRUE(from2);
  ASSERT_EQ(from2->size(), 2u);
  EXPECT_EQ((*from2)[0].seq, 2u);
  EXPECT_EQ((*from2)[1].kind, record_kind::bye);
  EXPECT_TRUE(log.since(7, 4)->empty()) << "nothing sent after the last";
  EXPECT_TRUE(log.since(9, 1)->empty()) << "nothing sent at all";
  EXPECT_FALSE(log.since(9, 2)) << "asked for more than was ever sent to it: not ours to give";
}

TEST(OutboundLog, WhatIsNoLongerKeptCannotBeResent) {
  outbound_log log(1s);
  const auto t0 = steady::now();
  log.append(7, record_kind::data, nullptr, t0);
  log.append(7, record_kind::data, nullptr, t0 + 2s);
  log.prune(t0 + 2500ms);
  EXPECT_FALSE(log.since(7, 1)) << "the first one is gone";
  ASSERT_TRUE(log.since(7, 2));
  EXPECT_EQ(log.since(7, 2)->size(), 1u);
  log.prune(t0 + 10s);
  EXPECT_FALSE(log.since(7, 2));
  EXPECT_EQ(log.last(7), 2u) << "the numbering goes on";
  EXPECT_EQ(log.append(7, record_kind::data, nullptr, t0 + 10s), 3u);
  log.forget(7);
  EXPECT_EQ(log.last(7), 0u);
}

}  // namespace
}  // namespace zv::net::nats
