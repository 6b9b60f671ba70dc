// Delivery in order from one sender: what comes early is held, what was sent is kept, and a
// newcomer finds where its part of the sender's numbering begins.
#include <gtest/gtest.h>

#include "platform/nats/ordering.h"

namespace zv::net::nats {
namespace {

using namespace std::chrono_literals;

// A record of sender 2 to everybody, sent when it had read the entries up to `known` (its record
// before: up to `was`).
record numbered(std::uint64_t seq, std::uint64_t known = 5, std::uint64_t was = 5,
                record_kind kind = record_kind::data, std::uint32_t to = 0) {
  return record{kind, 2, to, seq, known, seq == 1 ? 0 : was, bytes{static_cast<std::uint8_t>(seq)}};
}

std::vector<std::uint64_t> numbers(const std::vector<record>& rs) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rs) out.push_back(r.seq);
  return out;
}

struct arrival_case {
  const char* what;
  std::vector<record> arrive;
  std::vector<std::uint64_t> delivered;  // in the order delivered
  std::uint64_t expected_after;
  bool gap_after;
};

void check(std::uint32_t own, const arrival_case& c) {
  inbound_sender in(own);
  std::vector<std::uint64_t> got;
  for (const auto& r : c.arrive)
    for (const auto& d : in.take(r)) got.push_back(d.seq);
  EXPECT_EQ(got, c.delivered) << c.what;
  EXPECT_EQ(in.expected(), c.expected_after) << c.what;
  EXPECT_EQ(in.gap(), c.gap_after) << c.what;
}

std::vector<record> seqs(std::initializer_list<std::uint64_t> list) {
  std::vector<record> out;
  for (const auto s : list) out.push_back(numbered(s));
  return out;
}

TEST(InboundSender, DeliversInTheSendersOrderWhateverTheArrivalOrder) {
  const arrival_case cases[] = {
      {"in order", seqs({1, 2, 3}), {1, 2, 3}, 4, false},
      {"late first", seqs({2, 3, 1}), {1, 2, 3}, 4, false},
      {"reversed", seqs({4, 3, 2, 1}), {1, 2, 3, 4}, 5, false},
      {"duplicates", seqs({1, 1, 2, 1, 2, 3}), {1, 2, 3}, 4, false},
      {"a hole stays a hole", seqs({1, 3, 4}), {1}, 2, true},
      {"held twice", seqs({3, 3, 2, 1}), {1, 2, 3}, 4, false},
      {"nothing from the start", seqs({2}), {}, 1, true},
  };
  for (const auto& c : cases) check(1, c);
}

TEST(InboundSender, ANewcomersPartBeginsWithTheFirstRecordSentKnowingIt) {
  // We entered at revision 10; the sender's records 1 and 2 were sent before it read our entry,
  // 3 is its first after (it says so: the one before it was sent knowing up to 7).
  const record r1 = numbered(1, 5), r2 = numbered(2, 7, 5), r3 = numbered(3, 12, 7),
               r4 = numbered(4, 12, 12);
  const arrival_case cases[] = {
      {"everything arrives", {r1, r2, r3, r4}, {3, 4}, 5, false},
      {"only ours arrive", {r3, r4}, {3, 4}, 5, false},
      {"ours, then one from before", {r4, r2, r3}, {3, 4}, 5, false},
      {"our first is lost: asked from the first not known", {r4}, {}, 1, true},
      {"our first is lost after one from before", {r2, r4}, {}, 3, true},
      {"only from before", {r1, r2}, {}, 3, false},
      {"a sender that came after us: its first is ours", {numbered(1, 15)}, {1}, 2, false},
  };
  for (const auto& c : cases) check(10, c);
}

TEST(InboundSender, AsidesKeepPrivateLinesInTheirPlace) {
  const record to_other = numbered(2, 5, 5, record_kind::aside, 3),
               our_aside = numbered(4, 5, 5, record_kind::aside, 1),
               our_line = numbered(4, 5, 5, record_kind::data, 1);
  const record bye = numbered(5, 5, 5, record_kind::bye);
  const arrival_case cases[] = {
      {"another's private line is skipped", {numbered(1), to_other, numbered(3)}, {1, 3}, 4, false},
      {"ours comes itself, after its place",
       {numbered(1), to_other, numbered(3), our_aside, bye, our_line},
       {1, 3, 4, 5},
       6,
       false},
      {"ours lost: a hole", {numbered(1), to_other, numbered(3), our_aside, bye}, {1, 3}, 4, true},
      {"ours before the lines to everybody before it",
       {our_line, to_other, numbered(3), numbered(1)},
       {1, 3, 4},
       5,
       false},
  };
  for (const auto& c : cases) check(1, c);
}

TEST(InboundSender, HoldsABoundedNumberAndGetsTheRestWhenAskedAgain) {
  inbound_sender in(1);
  for (std::uint64_t seq = 2; seq < 2 + inbound_sender::max_held + 10; ++seq)
    in.take(numbered(seq));
  // The missing first one arrives: what was held comes with it, then the sender sends the rest
  // again (it was asked from the first one not delivered).
  auto ready = in.take(numbered(1));
  EXPECT_EQ(ready.size(), inbound_sender::max_held + 1);
  EXPECT_EQ(in.expected(), inbound_sender::max_held + 2);
  EXPECT_FALSE(in.gap());
  EXPECT_EQ(numbers(in.take(numbered(in.expected()))),
            std::vector<std::uint64_t>{inbound_sender::max_held + 2});
}

TEST(OutboundLog, NumbersEverythingInOneSequenceAndKeepsItForResending) {
  outbound_log log(10s);
  const auto t0 = steady::now();
  auto p = std::make_shared<const bytes>(bytes{1, 2});
  EXPECT_EQ(log.append(record_kind::data, 0, 5, p, t0).seq, 1u);
  EXPECT_EQ(log.append(record_kind::data, 7, 6, p, t0).seq, 2u);
  log.met(9);
  const auto& bye = log.append(record_kind::bye, 0, 9, nullptr, t0);
  EXPECT_EQ(bye.seq, 3u);
  EXPECT_EQ(bye.known, 9u);
  EXPECT_EQ(bye.was, 6u) << "how far the record before had read";
  EXPECT_EQ(log.last(), 3u);
  EXPECT_EQ(log.first_for(9), 3u) << "met before its third";
  EXPECT_EQ(log.first_for(8), 1u) << "there before our first";

  const auto from2 = log.since(2);
  ASSERT_TRUE(from2);
  ASSERT_EQ(from2->size(), 2u);
  EXPECT_EQ((*from2)[0].to, 7u);
  EXPECT_EQ((*from2)[1].kind, record_kind::bye);
  EXPECT_TRUE(log.since(4)->empty()) << "nothing sent after the last";
  log.forget(9);
  EXPECT_EQ(log.first_for(9), 1u);
}

TEST(OutboundLog, WhatIsNoLongerKeptCannotBeResent) {
  outbound_log log(1s);
  const auto t0 = steady::now();
  log.append(record_kind::data, 0, 5, nullptr, t0);
  log.append(record_kind::data, 0, 5, nullptr, t0 + 2s);
  log.prune(t0 + 2500ms);
  EXPECT_FALSE(log.since(1)) << "the first one is gone";
  ASSERT_TRUE(log.since(2));
  EXPECT_EQ(log.since(2)->size(), 1u);
  log.prune(t0 + 10s);
  EXPECT_FALSE(log.since(2));
  EXPECT_EQ(log.last(), 2u) << "the numbering goes on";
  EXPECT_EQ(log.append(record_kind::data, 0, 5, nullptr, t0 + 10s).seq, 3u);
}

}  // namespace
}  // namespace zv::net::nats
