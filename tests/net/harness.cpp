/*
 * Runs real sessions from a test's own thread. The session's wake-up callback only sets a flag and
 * signals under a lock; wait() then polls the events into one growing list and puts its condition
 * to the whole list, so an event that came before the call counts as well. The free functions give
 * a test what a raw client needs to reach a hosted room: its instance id, its TCP endpoint and a
 * join hello.
 */
#include "tests/net/harness.h"

#include "platform/net/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/support/Ports.h"

namespace zv::net::testing {

options quick_options() {
  options o;
  o.discovery_port = ::zv::testing::DiscoveryPort();  // each case runs in a process of its own
  o.search_timeout = std::chrono::milliseconds(1500);
  o.connect_timeout = std::chrono::milliseconds(1000);
  o.keepalive_interval = std::chrono::milliseconds(100);
  o.keepalive_timeout = std::chrono::milliseconds(400);
  o.loopback_only = true;
  return o;
}

member::member(const options& opts, const guid& provider)
    : member(venue{provider, opts, std::nullopt}) {}

member::member(const venue& where)
    : address_(where.address), session_(session::create(where.provider, where.opts)) {
  session_->set_wakeup([this] {
    std::lock_guard guard(lock_);
    pending_ = true;
    woken_.notify_all();
  });
}

// The callback uses lock_ and woken_, which are declared after session_ and so would be destroyed
// before it; the session has to go first.
member::~member() { session_.reset(); }

std::uint32_t member::host(const std::string& room, const std::string& player, std::uint32_t max) {
  create_room_params p;
  p.application = test_app;
  p.name = room;
  p.max_players = max;
  p.ask = answer();
  auto r = session_->create_room(p).get();
  EXPECT_EQ(r.code, status::ok);
  return player.empty() ? 0 : add_player(player);
}

address_prompt member::answer() const {
  // The lambda holds a copy of the address, so the prompt does not depend on this member staying
  // alive.
  return [answer = address_] { return answer; };
}

search_result member::search(std::chrono::milliseconds timeout) {
  return session_->search(test_app, timeout, answer()).get();
}

open_result member::join(const guid& instance) {
  return session_->join_room(test_app, instance).get();
}

std::uint32_t member::join_as(const guid& instance, const std::string& player) {
  auto r = join(instance);
  EXPECT_EQ(r.code, status::ok) << to_string(r.code);
  return r.code == status::ok ? add_player(player) : 0;
}

std::uint32_t member::add_player(const std::string& name) {
  auto r = session_->create_player(name).get();
  EXPECT_EQ(r.code, status::ok) << to_string(r.code);
  return r.id;
}

void member::send_text(std::uint32_t to, const std::string& text) {
  session_->send(to, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void member::drain() {
  while (auto e = session_->poll()) seen.push_back(std::move(*e));
}

bool member::wait(const std::function<bool(const std::vector<event>&)>& cond, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    drain();
    if (cond(seen)) return true;
    std::unique_lock guard(lock_);
    // A wake-up that came between the drain and this lock has left pending_ set, so the wait is
    // skipped and its event is not slept through. On a timeout one last drain takes what arrived
    // at the very end.
    if (!pending_ && !woken_.wait_until(guard, deadline, [&] { return pending_; })) {
      guard.unlock();
      drain();
      return cond(seen);
    }
    // Cleared under the lock and before the next drain, so a wake-up during that drain sets it
    // again.
    pending_ = false;
  }
}

std::string text_of(const event& e) { return std::string(e.data.begin(), e.data.end()); }

guid instance_of(member& m) { return m.s().room()->instance; }

asio::ip::tcp::endpoint host_endpoint(member& h, const options& o) {
  member searcher(o);
  // The search must have finished before remembered_room is asked; its own result is not used.
  searcher.s().search(test_app, std::chrono::milliseconds(0), {}).get();
  auto ep = remembered_room(instance_of(h));
  EXPECT_TRUE(ep);
  return ep.value_or(asio::ip::tcp::endpoint{});
}

wire::hello join_hello(member& h) {
  wire::hello hi;
  hi.application = test_app;
  hi.instance = instance_of(h);
  return hi;
}

bool member::wait_message(std::uint32_t from, const std::string& text, int ms) {
  return wait(
      [&](const std::vector<event>& all) {
        for (auto& e : all)
          if (e.what == event::type::message && e.player == from && text_of(e) == text) return true;
        return false;
      },
      ms);
}

bool member::wait_event(event::type what, std::uint32_t player, int ms) {
  return wait([&](const std::vector<event>&) { return count(what, player) > 0; }, ms);
}

std::vector<std::string> member::texts_from(std::uint32_t from) {
  drain();
  std::vector<std::string> out;
  for (auto& e : seen)
    if (e.what == event::type::message && e.player == from) out.push_back(text_of(e));
  return out;
}

// Counts what is already in seen and does not poll, while texts_from drains first.
std::size_t member::count(event::type what, std::uint32_t player) {
  std::size_t n = 0;
  for (auto& e : seen)
    if (e.what == what && e.player == player) ++n;
  return n;
}

}  // namespace zv::net::testing
