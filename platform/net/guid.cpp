/*
 * Converts 16-byte identifiers to and from braced text and makes random ones; parsing and printing
 * share one table of digit positions, so parse reads back the bytes to_string wrote.
 */
#include "platform/net/guid.h"

#include <random>

namespace zv::net {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Where each byte's two digits start in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr int digit_offsets[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
}  // namespace

std::optional<guid> guid::parse(std::string_view text) {
  // The length test comes first: it keeps front, back and every fixed index below in range.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-')
    return std::nullopt;
  guid g;
  for (int i = 0; i < 16; ++i) {
    int hi = hex_value(text[digit_offsets[i]]);
    int lo = hex_value(text[digit_offsets[i] + 1]);
    // hex_value gives -1 for a non-digit, so one bad character rejects the whole text.
    if (hi < 0 || lo < 0) return std::nullopt;
    g.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return g;
}

guid guid::random() {
  std::random_device source;  // the kernel's generator: instances must not be guessable
  guid g;
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t v = source();
    for (int k = 0; k < 4; ++k) g.bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // Only the high four bits are replaced: 0xB3 becomes 0x43.
  g.bytes[6] = static_cast<std::uint8_t>((g.bytes[6] & 0x0F) | 0x40);  // version 4
  g.bytes[8] = static_cast<std::uint8_t>((g.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string guid::to_string() const {
  static const char digits[] = "0123456789ABCDEF";
  // The template supplies braces and dashes; the loop overwrites just the zeros.
  std::string text = "{00000000-0000-0000-0000-000000000000}";
  for (int i = 0; i < 16; ++i) {
    text[digit_offsets[i]] = digits[bytes[i] >> 4];
    text[digit_offsets[i] + 1] = digits[bytes[i] & 15];
  }
  return text;
}

// True for a default-constructed guid, whose bytes start at zero.
bool guid::is_null() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace zv::net
