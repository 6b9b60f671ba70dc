#pragma once
// A room of engine sessions inside the benchmark process, all owned by the calling thread.
// Every session rings the room's one bell: the owner then drains them all.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/room/Bell.h"
#include "platform/net/session.h"
#include "session/Room.h"
#include "session/Room.h"

namespace zv::bench {

inline double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Every room of the program is a session of this application.
inline const net::guid& chat_application() {
  static const net::guid g = session::ApplicationGuid();
  return g;
}

template <typename T>
T await_step(std::future<T> f, const char* step) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error(std::string(step) + ": no answer from the engine in 30 s");
  T r = f.get();
  if (r.code != net::status::ok)
    throw std::runtime_error(std::string(step) + ": " + net::to_string(r.code));
  return r;
}

// Where a room lives: the LAN by default, or a message server (its address).
struct bench_venue {
  net::guid provider = net::lan_provider_id;
  std::string address;
  bool on_the_lan() const { return provider == net::lan_provider_id; }
};

struct member {
  std::unique_ptr<net::session> session;
  std::uint32_t id = 0;
  std::uint64_t messages = 0;  // records received
  std::uint64_t removals = 0;  // player_removed events seen
  bool lost = false;           // session_lost seen: the room is gone for this member
};

class bench_room {
 public:
  explicit bench_room(net::options opts, bench_venue where = {})
      : opts_(opts), where_(std::move(where)) {}
  ~bench_room() {
    for (auto& m : members_) m.session.reset();  // threads stop before the bells go
  }

  const net::options& options() const { return opts_; }
  const bench_venue& venue() const { return where_; }
  std::vector<member>& members() { return members_; }
  const net::guid& instance() const { return instance_; }
  bell& any() { return any_; }

  void create(const std::string& name) {
    auto& m = add_session(opts_);
    net::create_room_params p;
    p.application = chat_application();
    p.name = name;
    p.ask = answer();
    await_step(m.session->create_room(p), "create room");
    m.id = await_step(m.session->create_player("host"), "create player").id;
    instance_ = m.session->room()->instance;
  }

  // A room created by somebody else: joins go there. One search first, so that joins find the
  // room among its results instead of searching again each time.
  void adopt(const net::guid& instance) {
    instance_ = instance;
    auto s = net::session::create(where_.provider, opts_);
    await_step(s->search(chat_application(), std::chrono::milliseconds(0), answer()), "search");
  }

  // Joins one more member; the seconds its join and player creation took. `own` replaces the
  // room's options for this member (another I/O thread).
  double join(const net::options* own = nullptr) {
    add_session(own ? *own : opts_);
    return enter(members_.size() - 1);
  }

  // The member leaves and joins again, as a fresh player.
  double rejoin(std::size_t index) {
    members_[index].session->close();
    // Let every member take the departure first: the join is timed alone, not against the
    // room's fan-out of the leave.
    wait([] { return false; }, std::chrono::milliseconds(200));
    return enter(index);
  }

  // Of the last join: the seconds until the room was open, before the player was created.
  double last_open_seconds() const { return last_open_seconds_; }

  // Takes every waiting event of every member.
  void drain() {
    for (auto& m : members_) drain(m);
  }
  static void drain(member& m) {
    while (auto e = m.session->poll()) {
      if (e->what == net::event::type::message) ++m.messages;
      if (e->what == net::event::type::player_removed) ++m.removals;
      if (e->what == net::event::type::session_lost) m.lost = true;
    }
  }

  // Drains until the condition holds or the time is up.
  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    for (;;) {
      drain();
      if (pred()) return true;
      if (clock_type::now() >= deadline) return false;
      any_.wait_until(std::min(deadline, clock_type::now() + std::chrono::milliseconds(50)));
    }
  }

  // Every member lists every other one of a room of total players (this process's by default).
  bool is_settled(std::size_t total = 0) {
    if (total == 0) total = members_.size();
    for (auto& m : members_)
      if (m.session->players().size() + 1 != total) return false;
    return true;
  }
  bool settled(std::chrono::milliseconds timeout, std::size_t total = 0) {
    return wait([&] { return is_settled(total); }, timeout);
  }

 private:
  double enter(std::size_t index) {
    auto& m = members_[index];
    const auto t0 = clock_type::now();
    await_step(m.session->join_room(chat_application(), instance_), "join room");
    last_open_seconds_ = seconds_since(t0);
    m.id =
        await_step(m.session->create_player("member" + std::to_string(index)), "create player").id;
    return seconds_since(t0);
  }

  member& add_session(const net::options& opts) {
    members_.emplace_back();
    auto& m = members_.back();
    m.session = net::session::create(where_.provider, opts);
    if (!m.session) throw std::runtime_error("the provider is missing");
    m.session->set_wakeup([any = &any_] { any->ring(); });
    return m;
  }

  // The address question of a provider that asks one: the venue's address.
  net::address_prompt answer() const {
    return [a = where_.address] { return std::optional<std::string>(a); };
  }

  net::options opts_;
  bench_venue where_;
  bell any_;  // declared before members_, so it outlives their threads
  std::vector<member> members_;
  net::guid instance_;
  double last_open_seconds_ = 0;
};

}  // namespace zv::bench
