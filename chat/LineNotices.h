#pragma once
// What the chat window tells the desktop of lines that arrive while the program is in the
// background: a notice with the sender's name and the start of the line, one standing a room,
// each later line of that room replacing it; none for the program's own lines and none while
// it is in front; the notices withdrawn when it comes to the front. Plain rules: the window
// hands in what happened and carries out the actions; the desktop answers each shown notice
// with its id later.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zv::chat {

struct TArrivedLine {
  std::string room;  // the room's identity: one notice stands for each
  bool own = false;  // our own line, come back to us
  bool in_front = false;
  std::string sender;  // Windows-1251, as the session names the sending player
  std::string text;    // Windows-1251
};

// Show a notice, in place of notice `replaces` when that is not 0.
struct TShowNotice {
  std::string room;
  std::uint32_t replaces = 0;
  std::string sender;  // Windows-1251, cut as the history's labels are
  std::string start;   // the line's start, Windows-1251, with an ellipsis where it was cut
  friend bool operator==(const TShowNotice&, const TShowNotice&) = default;
};
struct TWithdrawNotice {
  std::uint32_t id = 0;
  friend bool operator==(const TWithdrawNotice&, const TWithdrawNotice&) = default;
};
using TNoticeAction = std::variant<TShowNotice, TWithdrawNotice>;
using TNoticeActions = std::vector<TNoticeAction>;

class TLineNotices {
 public:
  static constexpr std::size_t kStartChars = 80;

  TNoticeActions Arrived(const TArrivedLine& line);
  // The desktop's answer to the notice last shown for `room`: its id, 0 when it was not shown
  // (no notification service).
  TNoticeActions Answered(const std::string& room, std::uint32_t id);
  // The desktop closed notice `id` (dismissed by the user, or expired).
  void Closed(std::uint32_t id);
  TNoticeActions CameToFront();

 private:
  enum class TState {
    Asked,     // a notice is on its way; its id not known yet
    Standing,  // the notice `id` is on the desktop
  };
  struct TRoom {
    TState state = TState::Asked;
    std::uint32_t id = 0;
    // While asked: the latest line to show once the id is known, or the notice to be withdrawn.
    std::optional<TShowNotice> next;
    bool withdraw = false;
  };
  // Rooms with no notice standing or asked for have no entry.
  std::map<std::string, TRoom> rooms_;
};

}  // namespace zv::chat
