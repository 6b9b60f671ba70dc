/*
 * Builds and reads the chat's fixed-size records: a little-endian kind, a face number, then nick
 * and text, each behind a length byte. Writing cuts strings to their field, and reading accepts a
 * block of any length, with missing bytes taken as zero.
 */
#include "chat/ChatMessage.h"

#include <algorithm>
#include <cstring>

namespace zv::chat {

namespace {

void PutString(TChatMessage& record, std::size_t offset, std::size_t max, std::string_view s) {
  const std::size_t n = std::min(max, s.size());
  // The length is a single byte, so max must not exceed 255. Bytes after the string stay zero from
  // MakeRecord.
  record[offset] = static_cast<std::uint8_t>(n);
  std::memcpy(record.data() + offset + 1, s.data(), n);
}

std::uint8_t ByteAt(std::span<const std::uint8_t> block, std::size_t i) {
  return i < block.size() ? block[i] : 0;
}

std::string GetString(std::span<const std::uint8_t> block, std::size_t offset) {
  const std::size_t wanted = ByteAt(block, offset);
  const std::size_t first = offset + 1;
  // The length byte is not believed beyond the block's end: if it says 10 and 4 bytes follow, the
  // string has 4.
  const std::size_t there = block.size() > first ? std::min(wanted, block.size() - first) : 0;
  return std::string(reinterpret_cast<const char*>(block.data()) + first, there);
}

}  // namespace

TChatMessage MakeRecord(TMessageKind kind) {
  TChatMessage record{};
  record[0] = static_cast<std::uint8_t>(kind & 0xFF);
  record[1] = static_cast<std::uint8_t>((kind >> 8) & 0xFF);
  return record;
}

TChatMessage MakeTextRecord(std::int32_t face, std::string_view nick, std::string_view text) {
  TChatMessage record = MakeRecord(mkText);
  // The shifts work on the unsigned form, so -1 is written as four 0xFF bytes and reads back as
  // -1.
  const auto f = static_cast<std::uint32_t>(face);
  for (int i = 0; i < 4; ++i) record[kFaceOffset + i] = static_cast<std::uint8_t>(f >> (8 * i));
  PutString(record, kNickOffset, kNickMax, nick);
  PutString(record, kTextOffset, kTextMax, text);
  return record;
}

TChatMessage MakeGreetingRecord(std::int32_t face, std::string_view nick) {
  return MakeTextRecord(face, nick, kGreetingText);
}

TReceivedRecord ReadRecord(std::span<const std::uint8_t> block) {
  TReceivedRecord r;
  std::uint32_t face = 0;
  for (int i = 0; i < 4; ++i) {
    r.kind |= static_cast<std::uint32_t>(ByteAt(block, i)) << (8 * i);
    face |= static_cast<std::uint32_t>(ByteAt(block, kFaceOffset + i)) << (8 * i);
  }
  // Other kinds return with the kind alone, as their bytes are not taken for a face, nick or text.
  if (r.kind != mkText) return r;
  r.face = static_cast<std::int32_t>(face);
  r.nick = GetString(block, kNickOffset);
  r.text = GetString(block, kTextOffset);
  return r;
}

}  // namespace zv::chat
