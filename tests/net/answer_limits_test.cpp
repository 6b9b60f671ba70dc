// What a flood of probes can make a room's responder answer: each probe a few times, each place
// at a pace, and tables that stay small whatever comes.
#include "platform/net/answer_limits.h"

#include <gtest/gtest.h>

namespace zv::net {
namespace {

using namespace std::chrono_literals;
using clock = answer_limits::clock;
constexpr std::int64_t now_s = 1'900'000'000;

sealed::nonce nonce(std::uint32_t n) {
  sealed::nonce out{};
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

answer_limits::place at(std::uint16_t port, std::uint32_t ipv4 = 0x0A000002) {
  return {ipv4, port};
}

// A probe replayed from anywhere is answered as often as a searcher repeats it, then dropped
// unopened.
TEST(AnswerLimits, AProbeIsAnsweredAFewTimesWhereverItComesFrom) {
  answer_limits limits;
  const auto t = clock::now();
  int answered = 0;
  for (std::uint16_t port = 1; port <= 100; ++port) {
    EXPECT_EQ(limits.spent(nonce(1)), answered == answer_limits::answers_per_probe) << port;
    answered += limits.answer(nonce(1), now_s, now_s, at(port, 0x0A000000u + port), t) ? 1 : 0;
  }
  EXPECT_EQ(answered, answer_limits::answers_per_probe);
  EXPECT_TRUE(limits.spent(nonce(1)));
  EXPECT_FALSE(limits.spent(nonce(2)));
  EXPECT_TRUE(limits.answer(nonce(2), now_s, now_s, at(1), t)) << "another probe";
}

// Fresh probes (what an insider can make at will) to one place: a burst, then a few a second;
// other places are not held back, and a repeated machine probe counts like an answer.
TEST(AnswerLimits, OnePlaceIsAnsweredAtAPace) {
  struct {
    const char* what;
    std::chrono::milliseconds after;  // since the burst
    int asked;
    int answered;
  } rows[] = {
      {"at once", 0ms, 20, static_cast<int>(answer_limits::burst)},
      {"half a second later", 500ms, 20, 2},
      {"a long while later", 60s, 20, static_cast<int>(answer_limits::burst)},
  };
  answer_limits limits;
  const auto t0 = clock::now();
  std::uint32_t next = 1;
  for (auto& r : rows) {
    int answered = 0;
    for (int i = 0; i < r.asked; ++i)
      answered += limits.answer(nonce(next++), now_s, now_s, at(7), t0 + r.after) ? 1 : 0;
    EXPECT_EQ(answered, r.answered) << r.what;
  }
  EXPECT_TRUE(limits.answer(nonce(next++), now_s, now_s, at(8), t0 + 60s)) << "another port";
  EXPECT_TRUE(limits.send_to(at(9), t0));
  for (int i = 1; i < answer_limits::burst; ++i) limits.send_to(at(9), t0);
  EXPECT_FALSE(limits.answer(nonce(next++), now_s, now_s, at(9), t0)) << "repeats count too";
}

// A probe is kept until it can no longer open (its own time plus the clock window), and a flood
// of fresh probes pushes out the oldest: the table never holds more than its bound.
TEST(AnswerLimits, TheTablesForgetWhatCanNoLongerMatterAndStayBounded) {
  answer_limits limits;
  const auto t = clock::now();
  for (int i = 0; i < answer_limits::answers_per_probe; ++i)
    limits.answer(nonce(1), now_s, now_s, at(static_cast<std::uint16_t>(100 + i)), t);
  ASSERT_TRUE(limits.spent(nonce(1)));
  limits.answer(nonce(2), now_s, now_s + sealed::clock_window_seconds, at(1), t);
  EXPECT_TRUE(limits.spent(nonce(1))) << "it could still open";
  limits.answer(nonce(3), now_s, now_s + sealed::clock_window_seconds + 1, at(2), t);
  EXPECT_FALSE(limits.spent(nonce(1))) << "it opens for nobody now: forgotten";

  answer_limits flooded;
  for (int i = 0; i < answer_limits::answers_per_probe; ++i)
    flooded.answer(nonce(1), now_s, now_s, at(static_cast<std::uint16_t>(100 + i)), t);
  for (std::uint32_t n = 2; n <= answer_limits::max_probes + 1; ++n)
    flooded.answer(nonce(n), now_s, now_s, at(static_cast<std::uint16_t>(n % 60000 + 1), n), t);
  EXPECT_FALSE(flooded.spent(nonce(1))) << "the oldest pushed out";
}

}  // namespace
}  // namespace zv::net
