/*
 * Publishes a player's sealed, numbered beats on the room's beat subject and matches the ones that
 * come back against their sending times. The caller drives it through step(), which sends when the
 * interval is up and then drains the held subscription: others' beats are returned, our own move
 * echoed_ forward. listen(true) takes effect only after start() has given a connection.
 */
#include "platform/nats/beats.h"

#include <algorithm>

namespace zv::net::nats {

void signs_of_life::start(std::shared_ptr<connection> line, const room_names& room,
                          std::uint32_t own) {
  std::lock_guard guard(lock_);
  held_.reset();
  line_ = std::move(line);
  subject_ = room.beat_subject;
  key_ = room.key;
  own_ = own;
  next_ = steady::now();
  // count_ is not reset, so a late beat from before a restart cannot carry a number used since.
  sent_.clear();
  echoed_ = {};
}

void signs_of_life::stop() {
  std::lock_guard guard(lock_);
  held_.reset();  // before the connection it belongs to
  line_.reset();
  own_ = 0;
  sent_.clear();
  echoed_ = {};
}

void signs_of_life::listen(bool on) {
  std::lock_guard guard(lock_);
  if (!on || !line_)
    held_.reset();
  else if (!held_)
    held_ = line_->subscribe_held(subject_);
}

bool signs_of_life::listening() const {
  std::lock_guard guard(lock_);
  return held_ != nullptr;
}

void signs_of_life::send(steady::time_point now) {
  next_ = now + interval_;
  line_->publish(subject_, seal(key_, subject_, encode(beat{own_, ++count_}), nonces_));
  sent_.push_back({count_, now});
  // Without a held subscription nothing else takes entries out, so the queue is capped.
  if (sent_.size() > 64) sent_.pop_front();
}

std::vector<signs_of_life::heard> signs_of_life::step(steady::time_point now) {
  std::lock_guard guard(lock_);
  std::vector<heard> out;
  if (!line_ || own_ == 0) return out;
  if (now >= next_) send(now);
  if (!held_) return out;
  connection::take(*held_, [&](const message& m) {
    const auto plain = open(key_, subject_, m.data);
    const auto b = plain ? decode_beat(*plain) : std::nullopt;
    if (!b) return;
    if (b->player != own_) return out.push_back({b->player, b->count});
    // Ours back from the server: it is as late as this with every beat before it too.
    while (!sent_.empty() && sent_.front().first <= b->count) {
      // With 5, 6 and 7 waiting, the return of 6 removes 5 and 6 and takes 6's time.
      if (sent_.front().first == b->count) echoed_ = std::max(echoed_, sent_.front().second);
      sent_.pop_front();
    }
  });
  return out;
}

void signs_of_life::ask(steady::time_point now, steady::time_point after) {
  std::lock_guard guard(lock_);
  if (!line_ || own_ == 0) return;
  if (sent_.empty() || sent_.back().second <= after) send(now);
}

steady::time_point signs_of_life::echoed() const {
  std::lock_guard guard(lock_);
  return echoed_;
}

}  // namespace zv::net::nats
