/*
 * Pins the chat record byte by byte, then reads records back. Writers fill a fixed block: a
 * four-byte kind, a four-byte face, a nick and a text, each with a length byte in front. The
 * reader takes blocks of other sizes too, so the tests feed it cut and overlong ones.
 */
#include "chat/ChatMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::chat {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ChatMessage, TextRecordLayout) {
  const auto r = MakeTextRecord(-2, "Bob", "hi");
  const std::vector<std::uint8_t> head(r.begin(), r.begin() + 14);
  // The face -2 is stored as a little-endian two's complement number, FE FF FF FF; the 3 after it
  // is the nick's length.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 'B', 'o', 'b',
                                             0, 0}));
  // The text's length sits at offset 29 however short the nick is, since the nick has 20 bytes
  // reserved from offset 9.
  EXPECT_EQ(r[29], 2);
  EXPECT_EQ(r[30], 'h');
  EXPECT_EQ(r[31], 'i');
  for (std::size_t i = 32; i < kRecordSize; ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(ChatMessage, GreetingBytes) {
  const auto r = MakeGreetingRecord(3, "A");
  const std::vector<std::uint8_t> text(r.begin() + 29, r.begin() + 45);
  EXPECT_EQ(text, (std::vector<std::uint8_t>{15, 0xC2, 0xEE, 0xF8, 0xB8, 0xEB, 0x20, 0xE2, 0x20,
                                             0xEA, 0xEE, 0xEC, 0xED, 0xE0, 0xF2, 0xF3}));
}

TEST(ChatMessage, CutsSilently) {
  const std::string nick(25, 'n'), text(300, 't');
  const auto read = ReadRecord(MakeTextRecord(0, nick, text));
  EXPECT_EQ(read.nick, std::string(20, 'n'));
  EXPECT_EQ(read.text, std::string(255, 't'));
}

TEST(ChatMessage, RequestsAndOrdersAreZeroButTheKind) {
  for (auto kind : {mkGreetingRequest, mkDisconnect}) {
    const auto r = MakeRecord(kind);
    EXPECT_EQ(r[0], kind);
    for (std::size_t i = 1; i < kRecordSize; ++i) ASSERT_EQ(r[i], 0) << i;
  }
}

TEST(ChatMessage, KindReadsFourBytes) {
  struct Case {
    std::vector<std::uint8_t> head;
    std::uint32_t kind;
  } cases[] = {
      {{0, 0, 0, 0}, 0}, {{1, 0, 0, 0}, 1},       {{2, 0, 0, 0}, 2},
      {{3, 0, 0, 0}, 3}, {{0, 0, 1, 0}, 0x10000}, {{2, 0, 0, 0x80}, 0x80000002},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadRecord(c.head).kind, c.kind);
}

TEST(ChatMessage, ShortBlocksReadOnlyAsFarAsTheyGo) {
  auto full = MakeTextRecord(7, "Nick", "abcdef");
  struct Case {
    std::size_t size;
    std::int32_t face;
    std::string text;
  } cases[] = {{4, 0, ""}, {8, 7, ""}, {30, 7, ""}, {33, 7, "abc"}, {288, 7, "abcdef"}};
  // At 30 bytes the length says 6 but no text follows, so the result is empty; at 33 three letters
  // are there.
  for (const auto& c : cases) {
    const auto read = ReadRecord(std::span<const std::uint8_t>(full.data(), c.size));
    EXPECT_EQ(read.face, c.face) << c.size;
    EXPECT_EQ(read.text, c.text) << c.size;
  }
  // A long block: only the record's own bytes count.
  std::vector<std::uint8_t> longer(full.begin(), full.end());
  longer.resize(1000, 0xFF);
  EXPECT_EQ(ReadRecord(longer).text, "abcdef");
  // The explicit length keeps the four zero bytes in the string.
  EXPECT_EQ(ReadRecord(Bytes(std::string("\0\0\0\0", 4))).text, "");
}

}  // namespace
}  // namespace zv::chat
