// The peer's JSON lines carry names and texts from the network: every string must come out as
// valid JSON that reads back to the same text.
#include <gtest/gtest.h>

#include "tests/process/MiniJson.h"
#include "tools/peer/Json.h"

namespace zv::peer {
namespace {

struct EscapeCase {
  const char* what;
  std::string input;
  std::string literal;  // what the peer prints
  std::string reads_back;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, PrintsValidJsonThatReadsBack) {
  const auto& c = GetParam();
  const std::string literal = JsonString(c.input);
  EXPECT_EQ(literal, c.literal);
  EXPECT_EQ(zv::testing::Json::Parse(literal).Str(), c.reads_back);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Escape,
    ::testing::Values(
        EscapeCase{"ascii", "plain", "\"plain\"", "plain"},
        EscapeCase{"cyrillic", "Вошёл в комнату", "\"Вошёл в комнату\"", "Вошёл в комнату"},
        EscapeCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
        EscapeCase{"control_characters", std::string("\0\x01\n\r\t\x1f\x7f", 7),
                   R"("\u0000\u0001\u000a\u000d\u0009\u001f\u007f")",
                   std::string("\0\x01\n\r\t\x1f\x7f", 7)},
        // Bytes that are not UTF-8 (a stray Windows-1251 byte, a cut sequence, an overlong
        // slash, a surrogate) become U+FFFD rather than breaking the line.
        EscapeCase{"windows1251_bytes", "\xC2\xEE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"cut_sequence", "\xD0", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
        EscapeCase{"overlong_form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"four_byte_character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"",
                   "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(JsonObject, KeepsFieldOrderAndHexesBlocks) {
  const std::uint8_t block[] = {0x00, 0xAB, 0x0F};
  const auto line =
      JsonObject().Add("event", "message").Add("from", -1).Add("hex", HexOf(block)).Str();
  EXPECT_EQ(line, R"({"event":"message","from":-1,"hex":"00ab0f"})");
}

}  // namespace
}  // namespace zv::peer
