// The provider's messages: sealed where they travel, decoded exactly or not at all.
#include <gtest/gtest.h>

#include <sodium.h>

#include <set>

#include "platform/nats/records.h"

namespace zv::net::nats {
namespace {

seal_key key_of(std::uint8_t b) {
  seal_key k;
  k.fill(b);
  return k;
}

bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

TEST(Seal, OpensOnlyWithTheSameKeyOnTheSameSubjectUntouched) {
  // sodium_init returns 0 the first time and 1 when the library is already initialised, so only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  const auto sealed = seal(key_of(1), "zv1.room.inbox", text("line"));
  EXPECT_EQ(open(key_of(1), "zv1.room.inbox", sealed), text("line"));
  EXPECT_FALSE(open(key_of(2), "zv1.room.inbox", sealed)) << "another site's key";
  EXPECT_FALSE(open(key_of(1), "zv1.room.other", sealed)) << "moved to another subject";
  // Flips one bit in every seventh byte. The nonce comes first in the message, so bytes 0, 7, 14
  // and 21 bend the nonce and the later ones bend what follows it.
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    auto bent = sealed;
    bent[i] ^= 0x20;
    EXPECT_FALSE(open(key_of(1), "zv1.room.inbox", bent)) << "byte " << i;
  }
  // One byte shorter than what sealing adds even to an empty text, so no whole sealed message can
  // have this length.
  EXPECT_FALSE(open(key_of(1), "zv1.room.inbox", std::span(sealed).first(seal_overhead - 1)));
  EXPECT_NE(seal(key_of(1), "s", text("x")), seal(key_of(1), "s", text("x")))
      << "a fresh nonce each time";
}

TEST(Seal, ASessionsNoncesNeverRepeatAndOtherSessionsDrawOtherPrefixes) {
  nonce_source one, other;
  std::set<nonce24> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto sealed = seal(key_of(1), "s", text("x"), one);
    ASSERT_EQ(open(key_of(1), "s", sealed), text("x"));
    // The first 24 bytes of a sealed message are its nonce; insert gives false in second when the
    // set already holds it.
    ASSERT_TRUE(seen.insert(nonce24(*reinterpret_cast<const nonce24*>(sealed.data()))).second)
        << "seal " << i << " reused a nonce";
  }
  // Compares the first 16 of the 24 bytes, the part that must differ between sessions. A
  // difference in the last eight alone would not prove that.
  const nonce24 a = one.next(), b = other.next();
  EXPECT_NE(std::vector(a.begin(), a.begin() + 16), std::vector(b.begin(), b.begin() + 16))
      << "two sessions share a prefix";
}

// The decoders return an optional, and an empty one never equals a value, so a refused message
// fails here just as a wrong field does.
TEST(Records, EveryKindSurvivesItsRoundTrip) {
  nonce16 n;
  n.fill(9);
  const guid g = *guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");
  EXPECT_EQ(decode_find(encode(find{n, true, g})), (find{n, true, g}));
  EXPECT_EQ(decode_find(encode(find{n, false, {}})), (find{n, false, {}}));
  const found f{n, g, 3, 10, 3, "Комната"};
  EXPECT_EQ(decode_found(encode(f)), f);
  for (const entry& e :
       {entry{entry::state::present, 0, "Борис"}, entry{entry::state::present, 77, "Вера"},
        entry{entry::state::removed, 0, {}}, entry{entry::state::left, 0, {}}})
    EXPECT_EQ(decode_entry(encode(e)), e);
  for (const record& r : {record{record_kind::data, 5, 7, 42, 90, 80, text("to one")},
                          record{record_kind::data, 5, 0, 43, 90, 90, text("to everybody")},
                          record{record_kind::aside, 5, 7, 44, 91, 90, {}},
                          record{record_kind::bye, 5, 0, 45, 91, 91, {}},
                          record{record_kind::tail, 5, 0, 45, 0, 0, {}}})
    EXPECT_EQ(decode_record(encode(r)), r);
  for (auto k : {record_kind::resend, record_kind::gone, record_kind::farewell})
    EXPECT_EQ(decode_record(encode(record{k, 5, 7, 1, 0, 0, {}})), (record{k, 5, 7, 1, 0, 0, {}}));
  EXPECT_EQ(decode_beat(encode(beat{5, 99})), (beat{5, 99}));
}

// The cut has to happen in encoding: the decoder refuses a name over its limit, so an uncut one
// would lose the whole message.
TEST(Records, NamesAreCutToTheirLimits) {
  EXPECT_EQ(decode_found(encode(found{{}, {}, 0, 0, 0, std::string(2000, 'r')}))->name.size(),
            max_room_name);
  EXPECT_EQ(
      decode_entry(encode(entry{entry::state::present, 0, std::string(300, 'p')}))->name.size(),
      max_player_name);
}

struct refused {
  const char* what;
  bytes message;
};

TEST(Records, AnythingButOneWholeMessageIsRefused) {
  auto with = [](bytes b, std::initializer_list<std::uint8_t> tail) {
    b.insert(b.end(), tail);
    return b;
  };
  // A farewell is a header without payload, so each case can spoil one thing in it. The offsets
  // used below: kind in byte 0, sender in the four bytes from 1, recipient in the four from 5,
  // number in the eight from 9.
  const bytes good_record = encode(record{record_kind::farewell, 5, 7, 1, 0, 0, {}});
  auto zero_at = [&](std::size_t at, std::size_t n) {
    auto b = good_record;
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, 0);
    return b;
  };
  auto kind = [&](std::uint8_t k) {
    auto b = good_record;
    b[0] = k;
    return b;
  };
  // Sender 5 has its own entry at revision 5, so known must be at least 5, and was must not exceed
  // known. Known 4 breaks the first rule; known 9 with was 10 breaks the second.
  const auto numbered = [](record_kind k, std::uint32_t to, std::uint64_t known,
                           std::uint64_t was) {
    return encode(record{k, 5, to, 1, known, was, {}});
  };
  const refused records[] = {
      {"empty", {}},
      {"unknown kind", kind(8)},
      {"kind 0", kind(0)},
      {"short header", bytes(good_record.begin(), good_record.end() - 1)},
      {"farewell with a payload", with(good_record, {1})},
      {"sender 0", zero_at(1, 4)},
      {"an answer to nobody", zero_at(5, 4)},
      {"number 0", zero_at(9, 8)},
      {"an answer that claims a reading of the entries",
       encode(record{record_kind::farewell, 5, 7, 1, 9, 0, {}})},
      {"a bye to one", numbered(record_kind::bye, 7, 9, 9)},
      {"a tail to one", encode(record{record_kind::tail, 5, 7, 1, 0, 0, {}})},
      {"an aside to nobody", numbered(record_kind::aside, 0, 9, 9)},
      {"sent before its sender read its own entry", numbered(record_kind::data, 0, 4, 0)},
      {"the entries read backwards", numbered(record_kind::data, 0, 9, 10)},
  };
  for (const auto& c : records) EXPECT_FALSE(decode_record(c.message)) << c.what;

  const bytes good_found = encode(found{{}, {}, 1, 0, 0, "abc"});
  bytes long_name = encode(found{{}, {}, 1, 0, 0, ""});
  // The length of the empty name is the last two bytes, low byte first: 0x00, 0x04 reads as
  // 0x0400, which is 1024.
  long_name.pop_back(), long_name.pop_back();
  long_name.push_back(0x00), long_name.push_back(0x04);  // claims 1024 bytes
  // As many bytes follow as the length claims, so the message is consistent and the limit alone is
  // left to refuse it.
  long_name.resize(long_name.size() + 1024, 'x');
  const refused founds[] = {
      {"cut short", bytes(good_found.begin(), good_found.end() - 1)},
      {"trailing byte", with(good_found, {0})},
      {"name over its limit", long_name},
      {"a find", encode(find{})},
  };
  for (const auto& c : founds) EXPECT_FALSE(decode_found(c.message)) << c.what;

  EXPECT_FALSE(decode_find(with(encode(find{}), {0})));
  // Byte 17 holds the scope, a bool in find, so a 2 must be refused and not read as true.
  EXPECT_FALSE(decode_find([] {
    auto b = encode(find{});
    b[17] = 2;
    return b;
  }()))
      << "scope 2";
  // The braces list contents, not a size: this is one byte of value 4.
  EXPECT_FALSE(decode_entry(bytes{4}));
  EXPECT_FALSE(decode_entry(bytes{1, 0, 0}));
  EXPECT_FALSE(decode_entry(with(encode(entry{entry::state::left, 0, {}}), {0})));
  EXPECT_FALSE(decode_beat(encode(beat{0, 1}))) << "player 0";
  EXPECT_FALSE(decode_beat(with(encode(beat{1, 1}), {0})));
}

}  // namespace
}  // namespace zv::net::nats
