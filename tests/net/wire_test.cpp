// The codec over bytes: every frame and datagram survives a round trip, and whatever is cut,
// stretched or foreign is told apart from "need more bytes".
#include "platform/net/wire.h"

#include <gtest/gtest.h>

namespace zv::net::wire {
namespace {

// Encodes frames and datagram contents, decodes them and compares, then feeds the decoder bytes
// bent by hand. For frames, decode returns the bytes it used, 0 when more must arrive, or
// `malformed`; the tests keep these three apart, since a stream reader acts differently on each.
// Datagram contents come whole, so their decoders give a value or nothing. The hand-made cases
// write at fixed offsets, so a change of field order or width in the format must be followed here.
const guid app = *guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");

// The round-trip and prefix tests both loop over this list, so a frame type added to the format is
// covered by them once it has a sample here. Data appears twice, with a payload and without one.
std::vector<frame> samples() {
  hello h;
  h.application = app;
  h.instance = *guid::parse("{00000000-1111-2222-3333-444455556666}");
  h.kind = hello_kind::peer;
  h.listen_port = 4242;
  h.player = 0x01000002;
  h.token = 0x1122334455667788ull;
  h.challenge = {0xC4, 0xA1, 0x1E};
  welcome w{"Комната",
            10,
            3,
            0x03000001,
            flag_migrate_host | flag_keep_alive,
            {{0x03000001, 0, 5000, "хозяин"}, {0x03000002, 0x7F000001, 5001, ""}}};
  return {h,
          w,
          refuse{refuse_reason::room_full},
          create_player{"Вася"},
          player_created{0x01000005, {{0x01000001, 99}, {0x01000002, 100}}, {0x5E, 0xC2}},
          player_added{{0x01000005, 0x0A4D0002, 6000, "Петя"}, 77, false},
          player_removed{0x01000002},
          data{std::vector<std::uint8_t>(288, 0xAB)},
          data{},
          ping{},
          leave{},
          host_changed{2, 0x01000002, {0x01000002, 0x01000003}},
          link_lost{0x01000004},
          relink{0x01000004, 0xABCDEF, true},
          standing{3, 0x03000001, 4, true, {0x9F, 0x00, 0x01}},
          moved{0x0A000009, 5009}};
}

std::vector<std::uint8_t> bytes_of(const frame& f) {
  std::vector<std::uint8_t> out;
  encode(f, out);
  return out;
}

TEST(Frames, RoundTripEveryTypeAlsoBackToBack) {
  std::vector<std::uint8_t> stream;
  for (auto& f : samples()) encode(f, stream);
  std::size_t at = 0;
  for (auto& expected : samples()) {
    frame got;
    auto used = decode(std::span(stream).subspan(at), got);
    ASSERT_NE(used, 0u);
    ASSERT_NE(used, malformed);
    EXPECT_EQ(got, expected);
    // Each frame starts where the last ended, so a decoder that used a byte too many or too few
    // would spoil the next one; the check after the loop covers the last frame.
    at += used;
  }
  EXPECT_EQ(at, stream.size());
}

TEST(Frames, EveryProperPrefixNeedsMore) {
  for (auto& f : samples()) {
    auto b = bytes_of(f);
    // Starts at no bytes at all, so cuts inside the header are tried as well as cuts inside the
    // body.
    for (std::size_t n = 0; n < b.size(); ++n) {
      frame got;
      // A cut frame may still be completed by the next read; `malformed` here would condition a
      // good link on how its bytes happened to be split.
      EXPECT_EQ(decode(std::span(b.data(), n), got), 0u) << "type " << f.index() << " cut at " << n;
    }
  }
}

TEST(Frames, DataFrameFromPayloadMatchesTheGeneralEncoder) {
  std::vector<std::uint8_t> payload{1, 2, 3};
  std::vector<std::uint8_t> direct;
  encode_data(payload, direct);
  // There are two ways to write a data frame, and the reader has one decoder for both, so they
  // must agree byte for byte.
  EXPECT_EQ(direct, bytes_of(data{payload}));
}

// Builds a frame from a length and a body that need not agree, which the real encoder would not
// do. An honest length counts the type byte and the body: a two-byte body has length 3.
std::vector<std::uint8_t> raw(std::uint32_t length, std::uint8_t type,
                              std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> out(header_size + body.size());
  // Low byte first: a length of 300 (0x12C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  out[4] = type;
  std::copy(body.begin(), body.end(), out.begin() + header_size);
  return out;
}

TEST(Frames, MalformedInputIsRefused) {
  auto with_extra_byte = bytes_of(leave{});
  // A leave has no body, so its length is 1. Raising it to 2 accounts for the byte added next: the
  // frame is complete, and the surplus body is what must be refused.
  with_extra_byte[0] = 2;
  with_extra_byte.push_back(0);
  auto long_name = bytes_of(create_player{std::string(max_player_name, 'x')});
  long_name[5] = 0xFF;  // string length claims 0x..FF bytes more than the limit allows
  long_name[6] = 0x01;
  auto zero_id = bytes_of(player_removed{1});
  // Id 1 lies low byte first after the five header bytes, as 01 00 00 00, so clearing this one
  // byte makes the id zero.
  zero_id[5] = 0;
  auto huge_count = bytes_of(host_changed{1, 2, {}});
  // Offset 13 is the header's 5 bytes plus two four-byte fields; the count becomes 65535 with no
  // ids behind it.
  huge_count[13] = 0xFF, huge_count[14] = 0xFF;  // a roster count the body cannot hold
  // A standing's figures as given, then a proof of zeros.
  auto standing_body = [](std::vector<std::uint8_t> figures) {
    // resize fills the proof with zeros, so the body has its full size and the figures decide the
    // outcome.
    figures.resize(figures.size() + std::tuple_size_v<proof_bytes>);
    return raw(static_cast<std::uint32_t>(1 + figures.size()), 14, figures);
  };
  auto bad_kind = bytes_of(hello{});
  // The kind's offset is 43: the header's 5 bytes, then 4 and 2, then two guids of 16 each.
  bad_kind[5 + 4 + 2 + 32] = 7;
  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"zero length", raw(0, 9, {})},
      {"length over the limit", raw(max_frame + 1, 8, {})},
      {"type zero", raw(1, 0, {})},
      {"unknown type", raw(1, 200, {})},
      {"ping with a body", with_extra_byte},
      {"name over its limit", long_name},
      {"player id zero", zero_id},
      {"count larger than the body", huge_count},
      {"unknown hello kind", bad_kind},
      {"refuse reason out of range", raw(2, 3, {9})},
      {"truncated body inside the length", raw(3, 7, {1, 0})},
      {"relink neither dialling nor waiting", raw(14, 13, {1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2})},
      {"relink without a token", raw(14, 13, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"standing without a host", standing_body({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"standing of an empty room", standing_body({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"moved to no address", raw(7, 15, {0, 0, 0, 0, 0x91, 0x13})},
      {"moved to no port", raw(7, 15, {9, 0, 0, 10, 0, 0})},
  };
  for (auto& c : cases) {
    frame got;
    // An answer of 0 would be wrong too: a reader would wait for bytes that cannot mend the frame.
    EXPECT_EQ(decode(c.bytes, got), malformed) << c.what;
  }
}

// Each type's limit is exactly its largest encoding: a reader refuses anything longer from the
// five header bytes alone, before it makes room for a body.
TEST(Frames, EachTypesLimitIsItsLargestEncoding) {
  const std::string longest(max_player_name, 'n');
  // The names are filled to their limit because they make these frames vary in size; default
  // values do for the fixed-size ones. Types that carry lists or payloads are held to max_frame
  // below.
  frame largest[] = {hello{},
                     refuse{},
                     create_player{longest},
                     player_added{{1, 2, 3, longest}, 4, true},
                     player_removed{1},
                     ping{},
                     leave{},
                     link_lost{1},
                     relink{1, 2, true},
                     standing{1, 2, 3, true},
                     moved{1, 2}};
  for (auto& f : largest) {
    auto b = bytes_of(f);
    frame_header h;
    ASSERT_EQ(read_header(b, h), header_size);
    EXPECT_EQ(h.length, max_length(h.type)) << "type " << f.index();
    frame got;
    EXPECT_EQ(decode(b, got), b.size());
    // One byte more, announced in a bare header, is refused at once.
    auto longer = raw(h.length + 1, b[4], {});
    // No body follows this header, so the refusal must come from the length itself and not from
    // waiting for the rest.
    EXPECT_EQ(read_header(longer, h), malformed) << "type " << f.index();
    EXPECT_EQ(decode(longer, got), malformed) << "type " << f.index();
  }
  for (auto t : {frame_type::welcome, frame_type::data, frame_type::player_created,
                 frame_type::host_changed})
    EXPECT_LE(max_length(t), max_frame);
  // A data frame of exactly max_frame is still accepted; the limit is inclusive.
  frame_header h;
  EXPECT_EQ(read_header(raw(max_frame, static_cast<std::uint8_t>(frame_type::data), {}), h),
            header_size);
  EXPECT_EQ(read_header(raw(1 << 20, static_cast<std::uint8_t>(frame_type::hello), {}), h),
            malformed);
  // Four bytes are one short of a header, so nothing can be judged yet.
  EXPECT_EQ(read_header(std::vector<std::uint8_t>{1, 0, 0, 0}, h), 0u);  // need more
}

TEST(Frames, NamesLongerThanTheLimitAreCutWhenEncoded) {
  frame got;
  // The encoder shortens the name instead of failing, because the decoder refuses a frame whose
  // name is over the limit.
  auto b = bytes_of(create_player{std::string(1000, 'n')});
  ASSERT_NE(decode(b, got), malformed);
  EXPECT_EQ(std::get<create_player>(got).name.size(), max_player_name);
  b = bytes_of(welcome{std::string(5000, 'r'), 0, 1, 0, 0, {}});
  ASSERT_NE(decode(b, got), malformed);
  EXPECT_EQ(std::get<welcome>(got).room_name.size(), max_room_name);
}

TEST(Datagrams, ProbeAndAnswerContentsRoundTrip) {
  probe all{1'800'000'000, app, {}};
  // A negative time shows that the sign survives the trip.
  probe one{-5, app, guid::random()};
  for (auto& p : {all, one}) EXPECT_EQ(decode_probe(encode(p)), p);
  answer a{1'800'000'000, app,         guid::random(), 5555, 3, 10, std::string(max_room_name, 'z'),
           0x02000001,    {0x9F, 0x01}};
  EXPECT_EQ(decode_answer(encode(a)), a);
}

TEST(Datagrams, BrokenContentsAreRefused) {
  answer a{1, app, guid::random(), 5555, 3, 10, "room"};
  auto good = encode(a);
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto extended = good;
  extended.push_back(0);
  auto no_port = a;
  // Zeroed before encoding, so the layout stays intact and the value alone is at fault.
  no_port.port = 0;
  auto no_instance = a;
  no_instance.instance = {};
  auto long_name = good;
  // The name's length stands at offset 50, after the time, two guids, the port and two four-byte
  // fields. Both bytes set to 0xFF claim 65535 bytes, far more than follow.
  long_name[8 + 16 + 16 + 2 + 4 + 4] = 0xFF;  // the name's length, low byte
  long_name[8 + 16 + 16 + 2 + 4 + 4 + 1] = 0xFF;
  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated", truncated},
      {"trailing byte", extended},
      {"answer without a port", encode(no_port)},
      {"answer without an instance", encode(no_instance)},
      {"name longer than the datagram", long_name},
  };
  for (auto& c : cases) EXPECT_FALSE(decode_answer(c.bytes)) << c.what;
  auto p = encode(probe{1, app, {}});
  // A probe's contents must fit exactly: one byte fewer is refused here, one byte more below.
  EXPECT_FALSE(decode_probe(std::vector<std::uint8_t>(p.begin(), p.end() - 1)));
  p.push_back(0);
  EXPECT_FALSE(decode_probe(p));
}

TEST(Guid, RegistryFormRoundTripsAndRejectsNearMisses) {
  auto g = guid::parse("{90bc04a3-1b33-4fe0-97dc-d1c4329c5622}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->to_string(), "{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");
  // Bytes are kept in the order they are written: the first pair of digits is byte 0, the last is
  // byte 15. The Windows GUID structure in memory would start with 0xA3 instead.
  EXPECT_EQ(g->bytes[0], 0x90);
  EXPECT_EQ(g->bytes[15], 0x22);
  // Each string misses by one thing: the braces, a digit, a hyphen, a hexadecimal digit.
  for (const char* bad :
       {"90BC04A3-1B33-4FE0-97DC-D1C4329C5622", "{90BC04A3-1B33-4FE0-97DC-D1C4329C562}",
        "{90BC04A3+1B33-4FE0-97DC-D1C4329C5622}", "{90BC04A3-1B33-4FE0-97DC-D1C4329C562G}"})
    EXPECT_FALSE(guid::parse(bad)) << bad;
  auto r = guid::random();
  EXPECT_FALSE(r.is_null());
  EXPECT_NE(r, guid::random());
  EXPECT_EQ(guid::parse(r.to_string()), r);
}

}  // namespace
}  // namespace zv::net::wire
