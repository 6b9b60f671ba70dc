/*
 * Turns greeting, talking and answering into calls of the caller's send function, keeping no state
 * of its own between calls. AnswerRecord decodes a block once, lets the record's kind pick the
 * outcome and returns both, leaving the showing or the leaving to the caller. Only a greeting
 * request makes it send anything.
 */
#include "session/Greeting.h"

#include "access/AdminOrder.h"

namespace zv::session {

void GreetPlayersPresent(const TSend& send, std::span<const std::uint32_t> present) {
  for (const std::uint32_t id : present) GreetPlayer(send, id);
}

void GreetPlayer(const TSend& send, std::uint32_t player) {
  send(player, zv::chat::MakeRecord(zv::chat::mkGreetingRequest));
}

void SendLine(const TSend& send, std::uint32_t to, std::uint32_t own, std::int32_t face,
              std::string_view nick, std::string_view text) {
  // Built once and sent twice, so the sender's own copy matches what the others get.
  const zv::chat::TChatMessage record = zv::chat::MakeTextRecord(face, nick, text);
  send(to, record);
  send(own, record);
}

TAnswered AnswerRecord(const TSend& send, std::uint32_t from, std::span<const std::uint8_t> block,
                       const TMember& me) {
  TAnswered answered{TAnswer::Ignored, zv::chat::ReadRecord(block)};
  switch (answered.record.kind) {
    case zv::chat::mkText: answered.what = TAnswer::Line; break;
    case zv::chat::mkGreetingRequest:
      send(from, zv::chat::MakeGreetingRecord(me.face, me.nick));
      answered.what = TAnswer::Greeted;
      break;
    case zv::chat::mkDisconnect:
      // The check takes the raw block, not the decoded record.
      answered.what =
          OrderIsGenuine(block, me.room, me.own) ? TAnswer::Leave : TAnswer::RefusedOrder;
      break;
    default: break;
  }
  return answered;
}

bool OrderIsGenuine(std::span<const std::uint8_t> block, const zv::net::guid& room,
                    std::uint32_t own) {
  if (own == 0) return false;  // no player of our own: no order is for us
  const auto admin_file = zv::access::ReadAdminFile();
  // When no administration file could be read, the order is refused.
  return admin_file && zv::access::VerifyDisconnectOrder(block, *admin_file, room, own);
}

}  // namespace zv::session
