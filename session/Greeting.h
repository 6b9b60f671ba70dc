#pragma once
// What every member of a room does with its records, the chat window and zvenira-peer alike:
// the greeting handshake, sending a typed line, and answering each received record, with the
// check of a disconnect order. Plain C++: the caller hands in how to send.
//
// A member sends a greeting request to every player present when it enters, to every player
// who arrives later, and to itself; each request is answered, to its sender alone, with a text
// line "Вошёл в комнату" carrying the answerer's face and nick. So a newcomer sees its own
// greeting and one from each member, and each member sees the newcomer's.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "chat/ChatMessage.h"
#include "platform/net/guid.h"

namespace zv::session {

// Sends a block to a player (0: every other player). A send to the member's own ID must be
// handled at once, inside the call: that is how the own copy of a line and the answer to the
// own greeting request reach the member itself.
using TSend = std::function<void(std::uint32_t to, std::span<const std::uint8_t> block)>;

// A greeting request to each player present when the room was opened, in list order.
void GreetPlayersPresent(const TSend& send, std::span<const std::uint32_t> present);
// A greeting request to one player: one who arrived, or the member itself.
void GreetPlayer(const TSend& send, std::uint32_t player);

// A typed line (face, nick and text in Windows-1251): first to `to` (0: every other player),
// then to the own player, so that the sender's copy enters its own history.
void SendLine(const TSend& send, std::uint32_t to, std::uint32_t own, std::int32_t face,
              std::string_view nick, std::string_view text);

// The member that answers: its face and nick, the room it is in and its own player ID.
struct TMember {
  std::int32_t face = 0;
  std::string_view nick;
  zv::net::guid room;
  std::uint32_t own = 0;
};

enum class TAnswer {
  Line,          // a text line: the caller shows it under the sender's name
  Greeted,       // a greeting request, answered to its sender
  Leave,         // a genuine disconnect order: the caller leaves the room
  RefusedOrder,  // a disconnect order without a valid proof: nothing is done
  Ignored,       // any other kind
};

struct TAnswered {
  TAnswer what;
  zv::chat::TReceivedRecord record;
};

// Answers a received block of at least 4 bytes; it is never read past its end.
TAnswered AnswerRecord(const TSend& send, std::uint32_t from, std::span<const std::uint8_t> block,
                       const TMember& me);

// A disconnect order counts only when it is signed for this player in this room by the
// password of the working folder's administration file, read now (a changed password takes
// effect at once).
bool OrderIsGenuine(std::span<const std::uint8_t> block, const zv::net::guid& room,
                    std::uint32_t own);

}  // namespace zv::session
