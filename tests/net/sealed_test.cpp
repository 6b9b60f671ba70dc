// Sealed discovery datagrams: only the site's own probes and answers open, an answer only for the
// probe it answers, and neither outside the clock window.
#include <gtest/gtest.h>

#include "platform/net/sealed.h"

namespace zv::net::sealed {
namespace {

using wire::datagram_kind;

// Seals discovery datagrams in memory and opens them again, with the right key, nonce and time and
// then with one of them wrong. No socket or real clock takes part: each opening call is handed its
// own idea of the present. The nonce ties the steps together: seal_probe writes it to its last
// argument, open_probe hands it back as `used`, and an answer sealed with it opens for the holder
// of that same nonce. A machine probe also passes through relay and unwrap, which take no key,
// before it is opened.
const guid app = *guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");
constexpr std::int64_t now = 1'800'000'000;

struct site {
  subkey key = discovery_key(open_site_key());
};

// The instance is random, so two calls give unequal answers; a test that compares must keep the
// one it sealed.
wire::answer an_answer() { return {now, app, guid::random(), 5555, 3, 10, "Комната"}; }

TEST(Sealed, ProbesAndAnswersOfTheSiteOpenAsTheyWereSent) {
  site s;
  for (auto kind : {datagram_kind::probe, datagram_kind::machine_probe}) {
    wire::probe p{now, app, guid::random()};
    nonce sent{};
    auto bytes = seal_probe(s.key, kind, p, sent);
    EXPECT_LE(bytes.size(), wire::max_datagram);
    auto got = open_probe(s.key, bytes, now);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, kind);
    EXPECT_EQ(got->probe, p);
    // The receiver learns the nonce from the datagram alone, and seals its answer with it below.
    EXPECT_EQ(got->used, sent);

    auto a = an_answer();
    // The longest name allowed, so that the size check below is made on a full name, not a short
    // one.
    a.room_name = std::string(wire::max_room_name, 'z');
    auto answer = seal_answer(s.key, a, got->used);
    EXPECT_LE(answer.size(), wire::max_datagram);
    EXPECT_EQ(open_answer(s.key, answer, sent, now), a);
  }
}

TEST(Sealed, NothingOpensWithoutTheKeyTheProbeOrTheTime) {
  site s;
  nonce probe{};
  auto probe_bytes = seal_probe(s.key, datagram_kind::probe, {now, app, {}}, probe);
  auto answer = seal_answer(s.key, an_answer(), probe);
  nonce other_probe = probe;
  // One flipped bit is enough to make it another probe's nonce.
  other_probe[0] ^= 1;
  site_key another{};
  another.bytes[0] = 1;
  auto other_site = discovery_key(another);
  auto stale = an_answer();
  // One second past the edge; the edge itself is tried further down, where it must still open.
  stale.time = now - clock_window_seconds - 1;
  auto early = an_answer();
  early.time = now + clock_window_seconds + 1;

  struct {
    const char* what;
    bool opens;
  } answers[] = {
      {"another site's key", open_answer(other_site, answer, probe, now).has_value()},
      {"bound to another probe (a recording replayed)",
       open_answer(s.key, answer, other_probe, now).has_value()},
      {"sent before the window",
       open_answer(s.key, seal_answer(s.key, stale, probe), probe, now).has_value()},
      {"sent after the window",
       open_answer(s.key, seal_answer(s.key, early, probe), probe, now).has_value()},
      {"a probe taken for an answer", open_answer(s.key, probe_bytes, probe, now).has_value()},
      {"the probe too old",
       open_probe(s.key, probe_bytes, now + clock_window_seconds + 1).has_value()},
      {"the probe from the future",
       open_probe(s.key, probe_bytes, now - clock_window_seconds - 1).has_value()},
      {"the probe of another site", open_probe(other_site, probe_bytes, now).has_value()},
      {"an answer taken for a probe", open_probe(s.key, answer, now).has_value()},
  };
  for (auto& c : answers) EXPECT_FALSE(c.opens) << c.what;
  // The same answer opens with the right key and nonce at the last second of the window, so the
  // refusals above come from what each row changed.
  EXPECT_TRUE(open_answer(s.key, answer, probe, now + clock_window_seconds));

  // Any byte changed, anywhere (magic, version, kind, nonce, contents, tag), and any cut.
  for (std::size_t i = 0; i < answer.size(); ++i) {
    auto changed = answer;
    // XOR with a non-zero mask changes the byte whatever it held, so no round tests an intact
    // datagram by accident.
    changed[i] ^= 0x20;
    EXPECT_FALSE(open_answer(s.key, changed, probe, now)) << "byte " << i;
    // Cuts run from empty to one byte short of the whole.
    std::vector<std::uint8_t> cut(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_FALSE(open_answer(s.key, cut, probe, now)) << "cut at " << i;
  }
  EXPECT_FALSE(
      open_answer(s.key, std::vector<std::uint8_t>(wire::max_datagram + 1, 0), probe, now));
}

TEST(Sealed, AMachineProbeIsRelayedAsItCameWithTheSearchersAddress) {
  site s;
  nonce sent{};
  auto probe = seal_probe(s.key, datagram_kind::machine_probe, {now, app, {}}, sent);
  auto relayed_bytes = relay(probe, 0xC0A80105, 40000);
  EXPECT_EQ(kind_of(relayed_bytes), datagram_kind::relayed);
  auto r = unwrap(relayed_bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reply_ipv4, 0xC0A80105u);
  EXPECT_EQ(r->reply_port, 40000);
  // The sealed bytes travel unchanged inside the wrapper, which is why the site's key still opens
  // them below and gives the searcher's nonce.
  EXPECT_EQ(r->probe, probe);
  auto opened = open_probe(s.key, r->probe, now);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->used, sent);

  nonce ignored{};
  // Properly sealed with the site's key, so its kind is what sets it apart from the probe relayed
  // above.
  auto broadcast_probe = seal_probe(s.key, datagram_kind::probe, {now, app, {}}, ignored);
  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } refused[] = {
      {"no searcher's address", relay(probe, 0, 40000)},
      {"no searcher's port", relay(probe, 0xC0A80105, 0)},
      {"a broadcast probe inside", relay(broadcast_probe, 0xC0A80105, 40000)},
      {"nothing inside", relay({}, 0xC0A80105, 40000)},
      {"not a relayed probe", probe},
  };
  for (auto& c : refused) EXPECT_FALSE(unwrap(c.bytes)) << c.what;
}

}  // namespace
}  // namespace zv::net::sealed
