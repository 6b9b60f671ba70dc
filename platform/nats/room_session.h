#pragma once
// A session whose rooms live on a message server (NATS, one server or a cluster): the room's
// membership is a set of entries in a JetStream key-value bucket that every member watches in the
// same order; a line to everybody is published once on the room's subject, a private line on its
// recipient's inbox, all numbered in one sequence per sender, so that every recipient delivers
// them in order and asks again for what a broken connection lost. There is no host: the server
// keeps the room, and the earliest players watch the others' signs of life and remove the silent.
// The protocol is in docs/protocol.md.
//
// Threads: the session's own thread runs its timers and the steps that wait for the server; the
// NATS client's threads read and deliver. Both work on the room under one lock and never call the
// owner, except the wake-up.
#include <asio.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/nats/beats.h"
#include "platform/nats/connection.h"
#include "platform/nats/membership.h"
#include "platform/nats/names.h"
#include "platform/nats/ordering.h"
#include "platform/nats/records.h"
#include "platform/net/session.h"

namespace zv::net::nats {

std::unique_ptr<session> make_server_session(const options& opts);

class room_session final : public session {
 public:
  explicit room_session(const options& opts);
  ~room_session() override;

  std::future<search_result> search(const guid& application, std::chrono::milliseconds timeout,
                                    const address_prompt& ask) override;
  std::future<open_result> create_room(const create_room_params& params) override;
  std::future<open_result> join_room(const guid& application, const guid& instance) override;
  std::future<player_result> create_player(const std::string& name) override;
  std::vector<player_info> players() const override;
  void send(std::uint32_t to, std::span<const std::uint8_t> data) override;
  void close() override;
  std::optional<event> poll() override;
  void set_wakeup(std::function<void()> wake) override;
  std::optional<room_info> room() const override;
  std::uint32_t own_player() const override;
  std::uint32_t host() const override { return 0; }  // no host: the server keeps the room

 private:
  // leaving: the goodbyes are out; the session stays until every player has them (and all that
  // came before), answering requests to send again, and then it is idle.
  enum class phase { idle, joining, member, leaving };

  // A search, or the look for one room that comes before a join.
  struct finding {
    nonce16 nonce{};
    bool one_room = false;
    guid instance;
    std::vector<room_info> rooms;
    std::vector<found> answers;
    steady::time_point last_answer{}, ends{};
    std::unique_ptr<connection::subscription> inbox;
    std::shared_ptr<std::promise<search_result>> searching;
    std::shared_ptr<std::promise<open_result>> joining;
  };

  // Owner side.
  void push(event e);   // under lock_; only while a member
  void queue(event e);  // under lock_
  void wake();
  template <class T>
  void fulfil(std::shared_ptr<std::promise<T>>& p, T value);
  void publish_room();  // under lock_

  // A handler for the client's threads: `what` under the lock, while the room of generation `gen`
  // lasts and the session is there.
  handler in_room(std::uint64_t gen, std::function<void(room_session&, const message&)> what);

  // The session's thread.
  void run(std::function<void()> job);
  // ok, connection_failed (no server reached), or refused (a server that cannot prove it is the
  // one named: a certificate not trusted or not for its name, or no TLS where a tls:// URL asks)
  status connect(const std::vector<std::string>& servers);
  void do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                 std::chrono::milliseconds timeout,
                 std::optional<std::vector<std::string>> servers);
  void do_create(std::shared_ptr<std::promise<open_result>> p, create_room_params params,
                 std::optional<std::vector<std::string>> servers);
  void do_join(std::shared_ptr<std::promise<open_result>> p, guid application, guid instance);
  void joined(const found& room);
  void do_create_player(std::shared_ptr<std::promise<player_result>> p, std::string name);
  bool start_finding(std::unique_ptr<finding> f, const guid& application);
  bool start_watch();
  void leave_room(std::shared_ptr<std::promise<void>> done);
  void finish_leaving();
  void reset_room();
  void finish_player();
  void tick();
  void schedule_tick();

  // Under lock_, from any thread.
  void on_found(const message& m);
  void on_find(const message& m);
  void on_entry(const message& m);
  void on_record(const message& m, bool to_all);  // to_all: from the room subject, not the inbox
  void take_record(record r, bool to_all);
  inbound_sender& inbound(std::uint32_t from);
  void on_beat(const signs_of_life::heard& b, steady::time_point now);
  void on_lost();
  void on_back();
  void on_dropped();
  void end_finding(status code);
  void caught_up();
  void arrived(const membership::player& p);
  void removed(std::uint32_t id);
  void retire(std::unique_ptr<connection::subscription> s);
  void bury();
  void take_sequenced(record r);
  void deliver(record r);
  void ask_again(std::uint32_t from, steady::time_point now);
  void answer_resend(std::uint32_t to, std::uint64_t from_seq);
  void publish_record(const std::string& subject, const record& head,
                      std::span<const std::uint8_t> payload);
  void send_control(const membership::player& to, record_kind kind, std::uint64_t seq);
  void say_bye();
  void update_roles();
  void watch_silence(steady::time_point now);
  void lose_room();
  void write_own_entry(entry::state what);
  std::uint32_t present_players() const;

  const options opts_;
  nonce_source nonces_;  // every seal of this session
  signs_of_life signs_;  // our beats, and the others' when we watch; a lock of its own

  mutable std::mutex owner_lock_;
  std::deque<event> events_;
  std::shared_ptr<const std::function<void()>> wake_;
  std::vector<player_info> owner_roster_;
  std::optional<room_info> owner_room_;
  std::uint32_t owner_own_ = 0;

  // Everything below is guarded by lock_.
  mutable std::mutex lock_;
  phase phase_ = phase::idle;
  std::uint64_t generation_ = 0;  // a new room each time: late callbacks of an old one see it
  std::optional<std::vector<std::string>> servers_;  // the server of the last search or room
  // The process's connections to these servers: for the room, and for beats alone.
  std::shared_ptr<connection> conn_, beat_line_;
  std::uint64_t listening_ = 0;                 // our number among conn_'s listeners
  std::unique_ptr<connection::bucket> bucket_;  // the session's thread only
  std::size_t max_payload_ = 0;
  guid application_;
  application_names app_;
  room_names room_;
  room_info info_;
  std::uint8_t flags_ = 0;
  bool creator_ = false;  // made the room: answers searches while it has no player
  membership roster_;
  bool caught_up_ = false;  // the watch has read the room's entries as they were when it began
  std::uint64_t watch_target_ = 0, watch_read_ = 0;
  steady::time_point step_deadline_{};
  std::unique_ptr<finding> finding_;
  std::shared_ptr<std::promise<open_result>> joining_;
  std::shared_ptr<std::promise<player_result>> creating_;
  std::unique_ptr<connection::subscription> watch_, inbox_, all_, finds_;
  // Subscriptions ended under the lock, let go outside it (ending a watch asks the server).
  std::vector<std::unique_ptr<connection::subscription>> graveyard_;
  std::uint64_t conn_generation_ = 0;  // callbacks of a connection already replaced are ignored
  std::string own_token_;
  std::string own_name_;
  bytes own_value_;  // the last value we wrote to our entry: any other write there is a stranger's
  bool own_entry_spoilt_ = false;  // the entry's latest write is not ours: write it again
  steady::time_point rewritten_at_{};
  std::uint32_t own_id_ = 0;
  std::unordered_map<std::uint32_t, inbound_sender> inbound_;
  // Senders whose records are held behind a missing one: asked again at every tick (a set, so
  // that an idle tick costs nothing per player).
  std::set<std::uint32_t> gapped_;
  std::unordered_map<std::uint32_t, steady::time_point>
      asked_;  // when we last asked a sender again
  outbound_log outbound_;
  steady::time_point next_prune_{};
  std::map<std::uint32_t, std::vector<record>>
      strangers_;  // from players the watch has not read yet
  std::size_t stranger_bytes_ = 0;
  // Records that came before our own entry was read back, and whether on the room subject.
  std::vector<std::pair<bool, record>> early_;
  // Players that said they left, and when their last record came: their goodbye may still be on
  // its way behind others.
  std::map<std::uint32_t, steady::time_point> leaving_;
  // Our own leave: the players whose farewell we wait for, until when, and who waits for us.
  std::set<std::uint32_t> farewells_;
  steady::time_point leave_deadline_{};
  std::shared_ptr<std::promise<void>> left_;
  // Watchers: the last sign of life of every player, and the last beat number seen.
  std::unordered_map<std::uint32_t, std::pair<steady::time_point, std::uint64_t>> heard_;
  steady::time_point watching_since_{};
  std::map<std::uint32_t, steady::time_point> removing_;  // removals sent, and when
  std::optional<steady::time_point> lost_since_;

  // The way in for the client's threads, shut when the session ends: the process's connections,
  // shared, outlive it and may still call a handler of its subscriptions after that.
  struct door {
    std::mutex lock;
    room_session* session = nullptr;
  };

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer tick_timer_;
  bool stopping_ = false;  // the session's thread only
  std::thread thread_;
  std::shared_ptr<door> door_;
};

}  // namespace zv::net::nats
