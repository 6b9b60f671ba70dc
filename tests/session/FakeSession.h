/*
 * Answers the requests of the session interface at once, from public fields the test sets
 * beforehand, and notes what is sent and whether it was closed. Events enter through Queue and
 * leave through poll, oldest first. The flag created_ links create_player to own_player, which
 * gives 0 until a creation has succeeded. Nothing here takes a lock, so queueing and polling
 * belong on one thread.
 */
#pragma once
// A session whose events the test queues by hand: for what a real room cannot be made to do
// on demand (data from an ID that is no player, a lost session, a refused player).
#include <deque>
#include <future>

#include "platform/net/session.h"

namespace zv::testing {

class FakeSession : public zv::net::session {
 public:
  std::deque<zv::net::event> events;
  std::vector<zv::net::player_info> present;
  zv::net::status create_player_result = zv::net::status::ok;
  std::uint32_t own_id = 7;
  std::vector<std::pair<std::uint32_t, std::size_t>> sent;  // (to, size)
  bool closed = false;

  // The event is stored before the wakeup runs, so a wakeup that polls straight away finds it.
  // Pushing into events directly wakes nobody.
  void Queue(zv::net::event e) {
    events.push_back(std::move(e));
    if (wake_) wake_();
  }

  std::future<zv::net::search_result> search(const zv::net::guid&, std::chrono::milliseconds,
                                             const zv::net::address_prompt&) override {
    return Ready(zv::net::search_result{});
  }
  std::future<zv::net::open_result> create_room(const zv::net::create_room_params&) override {
    return Ready(zv::net::open_result{});
  }
  std::future<zv::net::open_result> join_room(const zv::net::guid&, const zv::net::guid&) override {
    return Ready(zv::net::open_result{});
  }
  std::future<zv::net::player_result> create_player(const std::string&) override {
    // A refused player gets ID 0, and a refusal after an earlier success also turns own_player
    // back to 0.
    created_ = create_player_result == zv::net::status::ok;
    return Ready(zv::net::player_result{create_player_result, created_ ? own_id : 0});
  }
  std::vector<zv::net::player_info> players() const override { return present; }
  void send(std::uint32_t to, std::span<const std::uint8_t> data) override {
    sent.emplace_back(to, data.size());
  }
  void close() override { closed = true; }
  std::optional<zv::net::event> poll() override {
    if (events.empty()) return std::nullopt;
    zv::net::event e = std::move(events.front());
    events.pop_front();
    return e;
  }
  void set_wakeup(std::function<void()> wake) override { wake_ = std::move(wake); }
  std::optional<zv::net::room_info> room() const override {
    return zv::net::room_info{zv::net::guid{{1}}, "fake", 1, 0};
  }
  std::uint32_t own_player() const override { return created_ ? own_id : 0; }
  std::uint32_t host() const override { return 0; }

 private:
  template <class T>
  static std::future<T> Ready(T value) {
    // The promise ends with this call, but the state it shares with the future already holds the
    // value, so get returns without blocking.
    std::promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
  }
  std::function<void()> wake_;
  bool created_ = false;
};

inline zv::net::event Message(std::uint32_t from, std::vector<std::uint8_t> data) {
  zv::net::event e;
  e.what = zv::net::event::type::message;
  e.player = from;
  e.data = std::move(data);
  return e;
}

}  // namespace zv::testing
