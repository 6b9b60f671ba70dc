/*
 * Pins the conversions between Unicode text and Windows-1251: known text against exact bytes, all
 * 256 byte values there and back, and question marks for what the code page cannot hold.
 */
#include "platform/text/cp1251.h"

#include <gtest/gtest.h>

namespace {

using zv::text::cp1251_to_utf8;
using zv::text::from_cp1251;
using zv::text::utf8_to_cp1251;

TEST(Cp1251, GreetingEncodesToItsBytes) {
  EXPECT_EQ(utf8_to_cp1251("Вошёл в комнату"),
            "\xC2\xEE\xF8\xB8\xEB\x20\xE2\x20\xEA\xEE\xEC\xED\xE0\xF2\xF3");
}

TEST(Cp1251, EveryByteRoundTrips) {
  std::string all;
  // This includes byte 0 and 0x98, which Windows-1251 leaves unassigned; both must come back
  // unchanged.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8_to_cp1251(cp1251_to_utf8(all)), all);
  EXPECT_EQ(from_cp1251(all).size(), 256u);
}

TEST(Cp1251, UnknownCharactersBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* cp1251;
  } cases[] = {
      {"日本", "??"},   // outside the code page
      {"a😀b", "a?b"},   // four-byte sequence
      {"x\xD0", "x?"},  // cut sequence
      {"\x80z", "?z"},  // stray continuation byte
      {"Ёё№€", "\xA8\xB8\xB9\x88"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp1251(c.utf8), c.cp1251) << c.utf8;
}

TEST(Cp1251, Utf16SurrogatePairIsOneQuestionMark) {
  // The input is four UTF-16 units, the result three bytes.
  EXPECT_EQ(zv::text::to_cp1251(u"a\U0001F600b"), "a?b");
}

}  // namespace
