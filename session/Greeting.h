#pragma once
// What a chat window does with the events of its room: greeting requests when a room opens
// and when a player arrives, and the answer to each received record. Every member answers a
// newcomer's request and the newcomer answers every member's, so all see each other's
// greeting line.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class TDXPlay;
struct TDXPlayPlayer;

namespace zv::session {

// A greeting request to each remote player present when the room was opened, in list order.
void GreetPlayersPresent(TDXPlay& play);
// A greeting request to one player; the own player answers itself, locally.
void GreetPlayer(TDXPlay& play, const TDXPlayPlayer& player);

struct TRecordActions {
  // A text line: face, text and the sender's name as the room reports it (Windows-1251).
  std::function<void(std::int32_t face, std::string_view text, std::string_view label)> AddLine;
  // A disconnect order, with the whole block for its proof.
  std::function<void(std::span<const std::uint8_t> block)> Disconnect;
};

// Answers a received record: a line goes to the history, a greeting request is answered to
// its sender alone with my face and nick, an order to leave goes to the window, any other
// kind is ignored. The block is never read past its end.
void AnswerRecord(TDXPlay& play, const TDXPlayPlayer& from, std::span<const std::uint8_t> block,
                  std::int32_t my_face, std::string_view my_nick, const TRecordActions& actions);

}  // namespace zv::session
