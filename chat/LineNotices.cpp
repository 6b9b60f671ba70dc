/*
 * Keeps a small state for each room and turns events into notices to show or withdraw. A room has
 * no entry, waits for the id of a notice asked for, or has one standing. Arrived makes the
 * request, Answered settles it, and Closed or CameToFront ends a standing notice.
 */
#include "chat/LineNotices.h"

#include "chat/ChatMessage.h"

namespace zv::chat {

namespace {

constexpr char kEllipsis = '\x85';  // "…" in Windows-1251

TShowNotice NoticeOf(const TArrivedLine& line) {
  TShowNotice notice;
  notice.room = line.room;
  notice.sender = line.sender.substr(0, kNickMax);
  notice.start = line.text.substr(0, TLineNotices::kStartChars);
  // A text of 80 characters stays whole; one of 81 becomes 80 and the ellipsis.
  if (line.text.size() > TLineNotices::kStartChars) notice.start += kEllipsis;
  return notice;
}

}  // namespace

TNoticeActions TLineNotices::Arrived(const TArrivedLine& line) {
  if (line.own || line.in_front) return {};
  TShowNotice notice = NoticeOf(line);
  const auto found = rooms_.find(line.room);
  if (found == rooms_.end()) {
    rooms_.emplace(line.room, TRoom{});
    return {notice};
  }
  TRoom& room = found->second;
  if (room.state == TState::Asked) {
    // Shown over the one on its way once its id is known: one notice a room.
    room.next = std::move(notice);
    // This line came in the background, so an earlier wish to withdraw no longer holds.
    room.withdraw = false;
    return {};
  }
  notice.replaces = room.id;
  room.state = TState::Asked;
  return {notice};
}

TNoticeActions TLineNotices::Answered(const std::string& room_id, std::uint32_t id) {
  const auto found = rooms_.find(room_id);
  if (found == rooms_.end() || found->second.state != TState::Asked) return {};
  TRoom& room = found->second;
  if (id == 0) {
    rooms_.erase(found);  // not shown: no service, and no use asking it again for this line
    return {};
  }
  if (room.withdraw) {
    rooms_.erase(found);
    return {TWithdrawNotice{id}};
  }
  // If lines A, B and C arrive before answer 7, A is shown first, then C in place of 7, and B is
  // dropped. The room stays Asked because C gets its own answer.
  if (room.next) {
    TShowNotice notice = std::move(*room.next);
    room.next.reset();
    notice.replaces = id;
    return {notice};
  }
  room.state = TState::Standing;
  room.id = id;
  return {};
}

void TLineNotices::Closed(std::uint32_t id) {
  for (auto it = rooms_.begin(); it != rooms_.end(); ++it)
    if (it->second.state == TState::Standing && it->second.id == id) {
      rooms_.erase(it);
      return;
    }
}

TNoticeActions TLineNotices::CameToFront() {
  TNoticeActions actions;
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    TRoom& room = it->second;
    if (room.state == TState::Standing) {
      actions.emplace_back(std::in_place_type<TWithdrawNotice>, room.id);
      it = rooms_.erase(it);
      continue;
    }
    // Without an id nothing can be withdrawn yet, so the entry stays and Answered does it.
    room.next.reset();
    room.withdraw = true;
    ++it;
  }
  return actions;
}

}  // namespace zv::chat
