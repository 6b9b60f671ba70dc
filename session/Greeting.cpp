#include "session/Greeting.h"

#include <vector>

#include "chat/ChatMessage.h"
#include "session/DXPlay.h"

namespace zv::session {

namespace {
void Send(TDXPlay& play, std::uint32_t to, const zv::chat::TChatMessage& record) {
  play.SendData(to, record.data(), static_cast<int>(record.size()));
}
}  // namespace

void GreetPlayersPresent(TDXPlay& play) {
  // Copy the IDs first: a handler run by a send may change the list.
  std::vector<std::uint32_t> remote;
  for (const auto& p : play.Players)
    if (p->IsRemote) remote.push_back(p->ID);
  for (const std::uint32_t id : remote) Send(play, id, zv::chat::MakeRecord(zv::chat::mkGreetingRequest));
}

void GreetPlayer(TDXPlay& play, const TDXPlayPlayer& player) {
  Send(play, player.ID, zv::chat::MakeRecord(zv::chat::mkGreetingRequest));
}

void AnswerRecord(TDXPlay& play, const TDXPlayPlayer& from, std::span<const std::uint8_t> block,
                  std::int32_t my_face, std::string_view my_nick, const TRecordActions& actions) {
  const zv::chat::TReceivedRecord record = zv::chat::ReadRecord(block);
  switch (record.kind) {
    case zv::chat::mkText:
      if (actions.AddLine) actions.AddLine(record.face, record.text, from.Name);
      return;
    case zv::chat::mkGreetingRequest:
      Send(play, from.ID, zv::chat::MakeGreetingRecord(my_face, my_nick));
      return;
    case zv::chat::mkDisconnect:
      if (actions.Disconnect) actions.Disconnect(block);
      return;
    default:
      return;
  }
}

}  // namespace zv::session
