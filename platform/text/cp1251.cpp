/*
 * Converts text between Unicode and Windows-1251 one character at a time. Both directions split
 * the code page in three: ASCII as it is, the bytes from 0xC0 by an offset, and the 64 between
 * through kUpper. encode_one() and cp1251_char() are inverses over all 256 bytes, so bytes decoded
 * and encoded again come back unchanged. The string functions add the UTF-16 or UTF-8 handling
 * around these two.
 */
#include "platform/text/cp1251.h"

#include <array>
#include <cstdint>

namespace zv::text {

namespace {

// The upper half of the code page, 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
constexpr std::array<char16_t, 64> kUpper = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char encode_one(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
  // The index in the table is the distance from 0x80: U+0401 stands at 40, so it becomes 0xA8.
  for (std::size_t i = 0; i < kUpper.size(); ++i)
    if (kUpper[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Three bytes are enough, since the characters come from cp1251_char() and none lies above U+2122.
// U+0410 becomes D0 90.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char16_t cp1251_char(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
  return kUpper[byte - 0x80];
}

std::string to_cp1251(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair is one character outside the code page: one '?'.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
    // A surrogate, paired or alone, is replaced by U+FFFD, which the code page lacks, so
    // encode_one() gives '?'.
    out += encode_one(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}

std::string utf8_to_cp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Unsigned, because a signed char of 0x80 or more would be negative and pass for ASCII below.
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t extra = lead < 0x80             ? 0
                              : (lead & 0xE0) == 0xC0 ? 1
                              : (lead & 0xF0) == 0xE0 ? 2
                              : (lead & 0xF8) == 0xF0 ? 3
                                                      : 4;  // not a lead byte
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 bytes to
    // follow.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    bool whole = extra < 4 && i + extra < utf8.size();
    for (std::size_t k = 1; whole && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!whole) {  // a stray or cut sequence: one unknown character, then resynchronise
      out += '?';
      ++i;
      continue;
    }
    out += encode_one(c);
    i += extra + 1;
  }
  return out;
}

std::u16string from_cp1251(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char b : bytes) out += cp1251_char(static_cast<unsigned char>(b));
  return out;
}

std::string cp1251_to_utf8(std::string_view bytes) {
  std::string out;
  // Two bytes a character is an estimate: Cyrillic letters take two, but some punctuation takes
  // three and the string then grows.
  out.reserve(bytes.size() * 2);
  for (char b : bytes) append_utf8(out, cp1251_char(static_cast<unsigned char>(b)));
  return out;
}

}  // namespace zv::text
