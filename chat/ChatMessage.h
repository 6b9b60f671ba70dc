#pragma once
// The chat record: the only thing copies of the program send each other, 288 bytes in a fixed
// little-endian layout.
//
//   offset size field
//        0    2 Kind        0 text, 1 greeting request, 2 disconnect order
//        2    2 zero        a receiver reads bytes 0-3 as one 32-bit kind
//        4    4 Face        signed index into the face list
//        8    1 Nick length at most 20
//        9   20 Nick        Windows-1251, zero after the last character
//       29    1 Text length at most 255
//       30  255 Text        Windows-1251, zero after the last character
//      285    3 zero
//
// Kinds 1 and 2 are zero apart from Kind, except that a disconnect order carries its proof of
// authority in bytes 4 onwards (see access/AdminOrder.h).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv::chat {

inline constexpr std::size_t kRecordSize = 288;
inline constexpr std::size_t kNickMax = 20;
inline constexpr std::size_t kTextMax = 255;
inline constexpr std::size_t kFaceOffset = 4;
inline constexpr std::size_t kNickOffset = 8;
inline constexpr std::size_t kTextOffset = 29;

enum TMessageKind : std::uint32_t { mkText = 0, mkGreetingRequest = 1, mkDisconnect = 2 };

// "Вошёл в комнату" in Windows-1251.
inline constexpr std::string_view kGreetingText =
    "\xC2\xEE\xF8\xB8\xEB\x20\xE2\x20\xEA\xEE\xEC\xED\xE0\xF2\xF3";

using TChatMessage = std::array<std::uint8_t, kRecordSize>;

// A zero-filled record of the kind (requests and orders).
TChatMessage MakeRecord(TMessageKind kind);
// A text line; nick and text are Windows-1251 and are cut silently to 20 and 255 bytes.
TChatMessage MakeTextRecord(std::int32_t face, std::string_view nick, std::string_view text);
// The reply to a greeting request.
TChatMessage MakeGreetingRecord(std::int32_t face, std::string_view nick);

// What a receiver reads. Reading never passes the end of the block: a block shorter than the
// record reads as if the missing bytes were zero, and a length byte that points past the end
// gives only the characters that are there.
struct TReceivedRecord {
  std::uint32_t kind = 0;
  std::int32_t face = 0;
  std::string nick;
  std::string text;
};
// The block must hold at least 4 bytes (shorter ones are never delivered).
TReceivedRecord ReadRecord(std::span<const std::uint8_t> block);

}  // namespace zv::chat
