#include "platform/nats/room_session.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "platform/nats/address.h"
#include "platform/net/site_key.h"

namespace zv::net::nats {
namespace {

using namespace std::chrono_literals;

// The earliest players watch the others' beats and answer searches: more than one, so that a
// room whose earliest player dies goes on being watched and found.
constexpr std::size_t watchers = 3;
// Records held from players whose entries the watch has not read yet.
constexpr std::size_t max_strangers = 4096;
constexpr std::size_t max_stranger_bytes = 16u << 20;
// A search that hears nothing ends after this; one that hears answers ends a quiet time after the
// last one.
constexpr auto no_answer_end = 500ms;

// Rooms found or made by any session of this process, and the servers they are on: a join by
// instance alone goes there.
class directory {
 public:
  static directory& get() {
    static directory d;
    return d;
  }
  void remember(const guid& room, const std::vector<std::string>& servers) {
    std::lock_guard guard(lock_);
    rooms_[room] = servers;
  }
  std::optional<std::vector<std::string>> find(const guid& room) {
    std::lock_guard guard(lock_);
    const auto it = rooms_.find(room);
    if (it == rooms_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex lock_;
  std::map<guid, std::vector<std::string>> rooms_;
};

nonce16 random_nonce() {
  nonce16 n;
  randombytes_buf(n.data(), n.size());
  return n;
}

// The address question asked, its answer made into servers; a cancel or an answer that names no
// server is the status the step ends with.
struct asked_servers {
  std::optional<std::vector<std::string>> servers;
  status refusal = status::ok;
};

asked_servers ask_servers(const address_prompt& ask) {
  const auto answer = ask();
  if (!answer) return {std::nullopt, status::user_cancel};
  auto servers = server_urls(*answer);
  if (!servers) return {std::nullopt, status::not_found};
  return {std::move(servers), status::ok};
}

// Searches and their answers are sealed with the application's key, bound to what they are.
constexpr std::string_view find_label = "find";
constexpr std::string_view found_label = "found";

}  // namespace

std::unique_ptr<session> make_server_session(const options& opts) {
  return std::make_unique<room_session>(opts);
}

room_session::room_session(const options& opts)
    : opts_(opts),
      signs_(opts.keepalive_interval, nonces_),
      outbound_(std::max<steady::duration>(10s, 2 * opts.keepalive_timeout)),
      work_(asio::make_work_guard(io_)),
      tick_timer_(io_),
      door_(std::make_shared<door>()) {
  door_->session = this;
  start_sodium();
  thread_ = std::thread([this] { io_.run(); });
  run([this] { schedule_tick(); });
}

room_session::~room_session() {
  close();
  run([this] {
    stopping_ = true;  // a tick already due must not set the timer again
    tick_timer_.cancel();
  });
  work_.reset();
  thread_.join();
  std::shared_ptr<connection> last, beats;
  std::uint64_t listening;
  {
    std::lock_guard guard(lock_);
    reset_room();
    last = std::move(conn_);
    beats = std::move(beat_line_);
    listening = std::exchange(listening_, 0);
  }
  bury();
  {
    // A shared connection outlives us: what its threads still hold for us finds nobody.
    std::lock_guard shut(door_->lock);
    door_->session = nullptr;
  }
  if (last) last->unlisten(listening);
  bucket_.reset();
  beats.reset();
  last.reset();  // outside the lock: its callbacks take it until the client lets go
}

// ---- owner side ---------------------------------------------------------------------------------

void room_session::push(event e) {
  if (phase_ != phase::member) return;  // nothing reaches the owner once it has left
  queue(std::move(e));
}

void room_session::queue(event e) {
  bool was_empty;
  {
    std::lock_guard guard(owner_lock_);
    was_empty = events_.empty();
    events_.push_back(std::move(e));
  }
  // One wake-up for a batch: the owner takes everything queued when woken.
  if (was_empty) wake();
}

void room_session::wake() {
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard guard(owner_lock_);
    w = wake_;
  }
  if (w && *w) (*w)();
}

template <class T>
void room_session::fulfil(std::shared_ptr<std::promise<T>>& p, T value) {
  if (!p) return;
  auto taken = std::move(p);
  taken->set_value(std::move(value));
  wake();
}

void room_session::publish_room() {
  std::lock_guard guard(owner_lock_);
  if (phase_ == phase::member)
    owner_room_ = room_info{info_.instance, info_.name, present_players(), info_.max_players};
  else
    owner_room_.reset();
  owner_own_ = own_id_;
}

std::vector<player_info> room_session::players() const {
  std::lock_guard guard(owner_lock_);
  return owner_roster_;
}

std::optional<event> room_session::poll() {
  std::lock_guard guard(owner_lock_);
  if (events_.empty()) return std::nullopt;
  event e = std::move(events_.front());
  events_.pop_front();
  if (e.what == event::type::player_added)
    owner_roster_.push_back({e.player, e.name});
  else if (e.what == event::type::player_removed)
    std::erase_if(owner_roster_, [&](const player_info& p) { return p.id == e.player; });
  else if (e.what == event::type::session_lost)
    owner_roster_.clear();
  return e;
}

void room_session::set_wakeup(std::function<void()> wake) {
  std::lock_guard guard(owner_lock_);
  wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
}

std::optional<room_info> room_session::room() const {
  std::lock_guard guard(owner_lock_);
  return owner_room_;
}

std::uint32_t room_session::own_player() const {
  std::lock_guard guard(owner_lock_);
  return owner_own_;
}

// ---- steps --------------------------------------------------------------------------------------

void room_session::run(std::function<void()> job) { asio::post(io_, std::move(job)); }

handler room_session::in_room(std::uint64_t gen,
                              std::function<void(room_session&, const message&)> what) {
  return [door = door_, gen, what = std::move(what)](const message& m) {
    std::lock_guard in(door->lock);
    if (!door->session) return;
    room_session& s = *door->session;
    std::lock_guard guard(s.lock_);
    if (gen == s.generation_) what(s, m);
  };
}

std::future<search_result> room_session::search(const guid& application,
                                                std::chrono::milliseconds timeout,
                                                const address_prompt& ask) {
  auto p = std::make_shared<std::promise<search_result>>();
  auto f = p->get_future();
  std::optional<std::vector<std::string>> servers;
  if (ask) {
    const auto asked = ask_servers(ask);  // on the caller's thread, before anything else
    if (asked.refusal != status::ok) {
      p->set_value({asked.refusal, {}});
      return f;
    }
    servers = asked.servers;
  }
  run([this, p, application, timeout, servers] { do_search(p, application, timeout, servers); });
  return f;
}

std::future<open_result> room_session::create_room(const create_room_params& params) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  std::optional<std::vector<std::string>> servers;
  bool known;
  {
    std::lock_guard guard(lock_);
    known = servers_.has_value();
  }
  if (!known && params.ask) {
    const auto asked = ask_servers(params.ask);
    if (asked.refusal != status::ok) {
      p->set_value({asked.refusal, {}});
      return f;
    }
    servers = asked.servers;
  }
  run([this, p, params, servers] { do_create(p, params, servers); });
  return f;
}

std::future<open_result> room_session::join_room(const guid& application, const guid& instance) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  run([this, p, application, instance] { do_join(p, application, instance); });
  return f;
}

std::future<player_result> room_session::create_player(const std::string& name) {
  auto p = std::make_shared<std::promise<player_result>>();
  auto f = p->get_future();
  run([this, p, name] { do_create_player(p, name); });
  return f;
}

void room_session::close() {
  auto done = std::make_shared<std::promise<void>>();
  auto left = done->get_future();
  run([this, done] { leave_room(done); });
  left.wait();  // bounded by the connect timeout
  std::lock_guard guard(owner_lock_);
  events_.clear();
  owner_roster_.clear();
}

status room_session::connect(const std::vector<std::string>& servers) {
  std::shared_ptr<connection> old, old_beats;
  std::uint64_t gen, old_listening;
  {
    std::lock_guard guard(lock_);
    if (conn_ && servers_ == servers && (conn_->connected() || phase_ != phase::idle))
      return status::ok;
    if (phase_ != phase::idle) return status::connection_failed;  // the open room's server stays
    old = std::move(conn_);
    old_beats = std::move(beat_line_);
    old_listening = std::exchange(listening_, 0);
    gen = ++conn_generation_;
  }
  bury();
  if (old) old->unlisten(old_listening);
  bucket_.reset();
  old_beats.reset();
  old.reset();
  connection::settings s;
  s.connect_timeout = opts_.connect_timeout;
  s.ping_interval = opts_.keepalive_interval;
  // Twice the silence after which a member is removed: a server busy for a moment with a big
  // room's traffic answers pings late, and taking it for gone would reconnect every member at
  // once (renewing every watch of the entries), which busies it more. Members are judged by
  // their beats, not by this.
  s.max_pings_out =
      std::max<int>(2, static_cast<int>(2 * opts_.keepalive_timeout / opts_.keepalive_interval));
  s.reconnect_wait = std::min<std::chrono::milliseconds>(opts_.keepalive_interval, 1s);
  const auto guarded = [this, gen](void (room_session::*what)()) {
    return [this, gen, what] {
      std::lock_guard guard(lock_);
      if (gen == conn_generation_) (this->*what)();
    };
  };
  status reached = status::ok;
  auto c = connection::shared("room", servers, s, reached);
  if (!c) return reached;
  auto beats = connection::shared("beats", servers, s, reached);
  if (!beats) return reached;
  const auto listening =
      c->listen({guarded(&room_session::on_lost), guarded(&room_session::on_back),
                 guarded(&room_session::on_dropped)});
  std::lock_guard guard(lock_);
  conn_ = std::move(c);
  beat_line_ = std::move(beats);
  listening_ = listening;
  servers_ = servers;
  max_payload_ = conn_->max_payload();
  return status::ok;
}

void room_session::do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                             std::chrono::milliseconds timeout,
                             std::optional<std::vector<std::string>> servers) {
  if (!servers) {
    std::lock_guard guard(lock_);
    servers = servers_.value_or(std::vector<std::string>{std::string(default_server)});
  }
  if (const status reached = connect(*servers); reached != status::ok) {
    std::lock_guard guard(lock_);
    return fulfil(p, search_result{reached, {}});
  }
  auto f = std::make_unique<finding>();
  f->searching = p;
  f->ends = steady::now() + (timeout.count() == 0 ? opts_.search_timeout : timeout);
  if (!start_finding(std::move(f), application)) {
    std::lock_guard guard(lock_);
    fulfil(p, search_result{status::connection_failed, {}});
  }
}

bool room_session::start_finding(std::unique_ptr<finding> f, const guid& application) {
  std::lock_guard guard(lock_);
  if (!conn_) return false;
  if (finding_) end_finding(status::connection_failed);  // a newer step replaces it
  const application_names names = names_of(opts_.key, application);
  f->nonce = random_nonce();
  const std::string inbox = conn_->new_inbox();
  const std::uint64_t gen = generation_;
  f->inbox = conn_->subscribe(inbox, in_room(gen, &room_session::on_found));
  if (!f->inbox) return false;
  app_ = names;
  finding_ = std::move(f);
  finding_->last_answer = steady::now();
  const auto plain = encode(find{finding_->nonce, finding_->one_room, finding_->instance});
  conn_->publish(names.find_subject, seal(names.key, find_label, plain, nonces_), inbox.c_str());
  return true;
}

void room_session::on_found(const message& m) {
  if (!finding_) return;
  const auto plain = open(app_.key, found_label, m.data);
  const auto answer = plain ? decode_found(*plain) : std::nullopt;
  if (!answer || answer->nonce != finding_->nonce) return;
  if (finding_->one_room) {
    if (answer->instance != finding_->instance) return;
    finding_->answers.push_back(*answer);
    return end_finding(status::ok);
  }
  auto& rooms = finding_->rooms;
  if (std::any_of(rooms.begin(), rooms.end(),
                  [&](const room_info& r) { return r.instance == answer->instance; }))
    return;
  finding_->last_answer = steady::now();
  if (answer->max_players != 0 && answer->players >= answer->max_players) return;  // full
  rooms.push_back({answer->instance, answer->name, answer->players, answer->max_players});
  if (servers_) directory::get().remember(answer->instance, *servers_);
}

void room_session::end_finding(status code) {
  auto f = std::move(finding_);
  if (!f) return;
  retire(std::move(f->inbox));  // a late answer finds no finding; let go outside the lock
  if (f->searching) {
    fulfil(f->searching, search_result{code, std::move(f->rooms)});
  } else if (f->joining) {
    if (code != status::ok || f->answers.empty())
      return fulfil(f->joining, open_result{status::not_found, {}});
    joining_ = std::move(f->joining);
    step_deadline_ = steady::now() + opts_.connect_timeout;
    run([this, gen = generation_, room = f->answers.front()] {
      {
        std::lock_guard guard(lock_);
        if (gen != generation_) return;
      }
      joined(room);
    });
  }
}

void room_session::do_create(std::shared_ptr<std::promise<open_result>> p,
                             create_room_params params,
                             std::optional<std::vector<std::string>> servers) {
  {
    std::lock_guard guard(lock_);
    if (phase_ != phase::idle) return fulfil(p, open_result{status::bad_argument, {}});
    if (!servers)
      servers = servers_.value_or(std::vector<std::string>{std::string(default_server)});
  }
  if (const status reached = connect(*servers); reached != status::ok) {
    std::lock_guard guard(lock_);
    return fulfil(p, open_result{reached, {}});
  }
  const application_names names = names_of(opts_.key, params.application);
  if (!(bucket_ = conn_->open_bucket(names.bucket, true))) {
    std::lock_guard guard(lock_);
    return fulfil(p, open_result{status::connection_failed, {}});
  }
  {
    std::lock_guard guard(lock_);
    app_ = names;
    application_ = params.application;
    info_ = room_info{guid::random(), params.name.substr(0, max_room_name), 0, params.max_players};
    flags_ = static_cast<std::uint8_t>((params.migrate_host ? 1 : 0) | (params.keep_alive ? 2 : 0));
    room_ = names_of(opts_.key, params.application, info_.instance);
    creator_ = true;
    phase_ = phase::joining;
    joining_ = p;
    directory::get().remember(info_.instance, *servers);
  }
  if (!start_watch()) {
    std::lock_guard guard(lock_);
    fulfil(joining_, open_result{status::connection_failed, {}});
    phase_ = phase::idle;
  }
}

void room_session::do_join(std::shared_ptr<std::promise<open_result>> p, guid application,
                           guid instance) {
  std::optional<std::vector<std::string>> servers = directory::get().find(instance);
  {
    std::lock_guard guard(lock_);
    if (phase_ != phase::idle) return fulfil(p, open_result{status::bad_argument, {}});
    if (!servers) servers = servers_;
    if (!servers) return fulfil(p, open_result{status::not_found, {}});
  }
  if (const status reached = connect(*servers); reached != status::ok) {
    std::lock_guard guard(lock_);
    return fulfil(p, open_result{reached, {}});
  }
  if (!(bucket_ = conn_->open_bucket(names_of(opts_.key, application).bucket, false))) {
    std::lock_guard guard(lock_);
    return fulfil(p,
                  open_result{status::not_found, {}});  // no room of the application was ever made
  }
  auto f = std::make_unique<finding>();
  f->one_room = true;
  f->instance = instance;
  f->joining = p;
  f->ends = steady::now() + opts_.connect_timeout;
  {
    std::lock_guard guard(lock_);
    application_ = application;
  }
  if (!start_finding(std::move(f), application)) {
    std::lock_guard guard(lock_);
    fulfil(p, open_result{status::connection_failed, {}});
  }
}

void room_session::joined(const found& room) {
  {
    std::lock_guard guard(lock_);
    if (!joining_) return;
    if (room.max_players != 0 && room.players >= room.max_players)
      return fulfil(joining_, open_result{status::room_full, {}});
    info_ = room_info{room.instance, room.name, room.players, room.max_players};
    flags_ = room.flags;
    room_ = names_of(opts_.key, application_, room.instance);
    creator_ = false;
    phase_ = phase::joining;
  }
  if (!start_watch()) {
    std::lock_guard guard(lock_);
    fulfil(joining_, open_result{status::connection_failed, {}});
    phase_ = phase::idle;
  }
}

bool room_session::start_watch() {
  std::uint64_t gen;
  std::string filter;
  {
    std::lock_guard guard(lock_);
    gen = generation_;
    filter = room_.watch_filter;
    roster_ = membership{};
    caught_up_ = false;
    watch_read_ = 0;
    watch_target_ = UINT64_MAX;  // until the server says how much there is to read
    step_deadline_ = steady::now() + opts_.connect_timeout;
  }
  // The server's sign that the watch is alive: the client renews a watch that misses it, which
  // in a busy room of hundreds is the server's costliest work, so it is the silence allowed to a
  // member, not its beat.
  const auto heartbeat = std::max<std::chrono::milliseconds>(opts_.keepalive_timeout, 500ms);
  auto w = conn_->watch(*bucket_, filter, heartbeat, in_room(gen, &room_session::on_entry));
  if (!w) return false;
  const auto backlog = conn_->backlog(*w);
  std::lock_guard guard(lock_);
  if (gen != generation_ || !backlog) return false;
  watch_ = std::move(w);
  watch_target_ = *backlog;
  if (!caught_up_ && watch_read_ >= watch_target_) caught_up();
  return true;
}

void room_session::caught_up() {
  caught_up_ = true;
  phase_ = phase::member;
  open_result result;
  for (const auto& p : roster_.players())
    if (!p.leaving && p.token != own_token_) result.players.push_back({p.id, p.name});
  {
    std::lock_guard guard(owner_lock_);
    owner_roster_ = result.players;
  }
  update_roles();
  publish_room();
  fulfil(joining_, std::move(result));
}

void room_session::do_create_player(std::shared_ptr<std::promise<player_result>> p,
                                    std::string name) {
  std::string key, subject, all_subject;
  std::uint64_t gen;
  {
    std::lock_guard guard(lock_);
    if (phase_ != phase::member) return fulfil(p, player_result{status::not_open, 0});
    if (own_id_ != 0 || creating_) return fulfil(p, player_result{status::bad_argument, 0});
    creating_ = p;
    own_token_ = random_token();
    own_name_ = name.substr(0, max_player_name);
    key = room_.entry_key(own_token_);
    subject = room_.inbox(own_token_);
    all_subject = room_.all_subject;
    gen = generation_;
    step_deadline_ = steady::now() + opts_.connect_timeout;
  }
  const auto records_at = [this, gen](bool to_all) {
    return in_room(gen, [to_all](room_session& s, const message& m) { s.on_record(m, to_all); });
  };
  auto inbox = conn_->subscribe(subject, records_at(false));
  auto all = conn_->subscribe(all_subject, records_at(true));
  // The server knows both before anybody can learn of the player and send to it.
  const bool ready = inbox && all && conn_->flush(opts_.connect_timeout);
  std::optional<std::uint64_t> revision;
  if (ready) {
    bytes value;
    {
      std::lock_guard guard(lock_);
      value = own_value_ =
          seal(room_.key, key, encode(entry{entry::state::present, 0, own_name_}), nonces_);
    }
    // Blocking, outside the lock: the answer comes through the client's threads, not this one.
    revision = conn_->create_key(*bucket_, key, value);
  }
  std::lock_guard guard(lock_);
  if (gen != generation_) return;
  if (!revision) {
    own_token_.clear();
    return fulfil(creating_, player_result{status::connection_failed, 0});
  }
  // The watch may have read the entry already (the player exists), or will (it waits for that);
  // a room found full in between took the player back.
  if (own_id_ != 0 || creating_) {
    inbox_ = std::move(inbox);
    all_ = std::move(all);
  }
}

void room_session::leave_room(std::shared_ptr<std::promise<void>> done) {
  {
    std::lock_guard guard(lock_);
    if (left_) left_->set_value();  // an earlier close that has not finished: this one takes over
    left_ = std::move(done);
    if (phase_ == phase::member && own_id_ != 0) {
      for (const auto& p : roster_.players())
        if (p.id != own_id_ && !p.leaving) farewells_.insert(p.id);
      say_bye();
      write_own_entry(entry::state::left);
      phase_ = phase::leaving;
      leave_deadline_ = steady::now() + opts_.connect_timeout;
      publish_room();
      signs_.stop();
      retire(std::move(finds_));
    }
    if (phase_ != phase::leaving || farewells_.empty()) finish_leaving();
  }
  bury();
}

void room_session::finish_leaving() { reset_room(); }

void room_session::write_own_entry(entry::state what) {
  if (own_token_.empty() || !conn_) return;
  const std::string key = room_.entry_key(own_token_);
  own_value_ =
      seal(room_.key, key,
           encode(entry{what, what == entry::state::present ? own_id_ : 0, own_name_}), nonces_);
  conn_->publish_key(app_.bucket, key, own_value_, 0);
}

void room_session::reset_room() {
  ++generation_;
  if (finding_) end_finding(status::connection_failed);
  fulfil(joining_, open_result{status::connection_failed, {}});
  fulfil(creating_, player_result{status::connection_failed, 0});
  phase_ = phase::idle;
  retire(std::move(watch_));
  retire(std::move(inbox_));
  retire(std::move(all_));
  signs_.stop();
  retire(std::move(finds_));
  roster_ = membership{};
  caught_up_ = false;
  creator_ = false;
  own_token_.clear();
  own_id_ = 0;
  own_entry_spoilt_ = false;
  inbound_.clear();
  gapped_.clear();
  asked_.clear();
  outbound_ = outbound_log(std::max<steady::duration>(10s, 2 * opts_.keepalive_timeout));
  strangers_.clear();
  stranger_bytes_ = 0;
  early_.clear();
  leaving_.clear();
  farewells_.clear();
  heard_.clear();
  removing_.clear();
  lost_since_.reset();
  publish_room();
  if (left_) std::exchange(left_, nullptr)->set_value();  // a close waiting for its goodbyes
}

// ---- the room's traffic -------------------------------------------------------------------------

void room_session::on_find(const message& m) {
  if (m.reply.empty() || phase_ != phase::member) return;
  const auto plain = open(app_.key, find_label, m.data);
  const auto ask = plain ? decode_find(*plain) : std::nullopt;
  if (!ask || (ask->one_room && ask->instance != info_.instance)) return;
  const found answer{ask->nonce,        info_.instance, present_players(),
                     info_.max_players, flags_,         info_.name};
  conn_->publish(std::string(m.reply), seal(app_.key, found_label, encode(answer), nonces_));
}

void room_session::on_entry(const message& m) {
  ++watch_read_;
  const auto update = as_key_update(m, app_.bucket);
  const std::string_view token = update ? token_of(room_, update->key) : std::string_view();
  if (!token.empty()) {
    std::optional<entry> value;
    if (!update->deleted) {
      const auto plain = open(room_.key, update->key, m.data);
      if (plain) value = decode_entry(*plain);
    }
    const bool own = !own_token_.empty() && token == own_token_;
    // A stranger may write our entry (a bare delete, garbage, an old value of ours again): the
    // tick writes it again, so that newcomers see us under the id we have.
    if (own)
      own_entry_spoilt_ =
          !std::equal(m.data.begin(), m.data.end(), own_value_.begin(), own_value_.end());
    {
      const auto change = roster_.apply(token, update->revision, value);
      const std::uint32_t id = roster_.last_changed();
      if (phase_ == phase::leaving) {
        if (change == membership::change::removed || change == membership::change::leaving)
          farewells_.erase(id);
        if (farewells_.empty()) return finish_leaving();
      } else if (change == membership::change::arrived) {
        if (own)
          finish_player();
        else if (caught_up_)
          arrived(*roster_.find(id));
      } else if (change == membership::change::removed || change == membership::change::leaving) {
        if (own && own_id_ != 0) return lose_room();
        if (change == membership::change::leaving && caught_up_ && !own)
          leaving_.emplace(id, steady::now());  // its goodbye may still be on its way
        else
          removed(id);
      }
      // Records held from players that the watch has now passed without reading are from
      // players that are gone.
      for (auto it = strangers_.begin();
           it != strangers_.end() && it->first <= roster_.read_up_to();) {
        if (roster_.find(it->first)) {
          ++it;
          continue;
        }
        for (const auto& r : it->second) stranger_bytes_ -= r.payload.size();
        it = strangers_.erase(it);
      }
    }
  }
  if (!caught_up_ && watch_read_ >= watch_target_) caught_up();
  if (caught_up_) {
    update_roles();
    publish_room();
  }
}

void room_session::finish_player() {
  const auto* me = roster_.find_token(own_token_);
  if (!me || !creating_) return;
  const std::uint32_t id = me->id;
  if (info_.max_players != 0) {
    std::uint32_t before = 0;
    for (const auto& p : roster_.players())
      if (!p.leaving && p.id < id) ++before;
    if (before >= info_.max_players) {
      // Another newcomer took the last place first: this entry goes again.
      write_own_entry(entry::state::left);
      roster_.drop(id);
      own_token_.clear();
      retire(std::move(inbox_));
      retire(std::move(all_));
      early_.clear();
      return fulfil(creating_, player_result{status::room_full, 0});
    }
  }
  own_id_ = id;
  signs_.start(beat_line_, room_, id);
  // The entry carries the id from now on, so that an old value of it sent again by a stranger
  // can be told from it.
  write_own_entry(entry::state::present);
  update_roles();
  publish_room();
  fulfil(creating_, player_result{status::ok, id});
  // What others sent us once they had read our entry, before we read it ourselves.
  for (auto& [to_all, r] : std::exchange(early_, {})) take_record(std::move(r), to_all);
}

void room_session::arrived(const membership::player& p) {
  heard_[p.id] = {steady::now(), 0};
  outbound_.met(p.id);  // what we send from now on is for it too
  push(event{event::type::player_added, p.id, p.name, {}});
  // Whatever it sent before the watch told us of it comes now, in its order.
  const auto held = strangers_.find(p.id);
  if (held == strangers_.end()) return;
  auto records = std::move(held->second);
  strangers_.erase(held);
  for (auto& r : records) {
    stranger_bytes_ -= r.payload.size();
    take_sequenced(std::move(r));
  }
}

void room_session::removed(std::uint32_t id) {
  const auto* p = roster_.find(id);
  std::string name = p ? p->name : std::string();
  const bool announce = caught_up_ && (p || leaving_.count(id));
  roster_.drop(id);
  inbound_.erase(id);
  gapped_.erase(id);
  asked_.erase(id);
  outbound_.forget(id);
  leaving_.erase(id);
  heard_.erase(id);
  removing_.erase(id);
  const auto held = strangers_.find(id);
  if (held != strangers_.end()) {
    for (const auto& r : held->second) stranger_bytes_ -= r.payload.size();
    strangers_.erase(held);
  }
  if (announce && p) push(event{event::type::player_removed, id, std::move(name), {}});
}

void room_session::on_record(const message& m, bool to_all) {
  if ((phase_ != phase::member && phase_ != phase::leaving) || own_token_.empty()) return;
  const auto plain = open(room_.key, to_all ? room_.all_subject : room_.inbox(own_token_), m.data);
  auto r = plain ? decode_record(*plain) : std::nullopt;
  if (!r) return;
  if (own_id_ == 0) {
    // Others may have read our entry before we did: what they sent waits for our id.
    if (creating_ && early_.size() < max_strangers) early_.push_back({to_all, std::move(*r)});
    return;
  }
  take_record(std::move(*r), to_all);
}

namespace {
// What may come where: to everybody (and asides) on the room subject; to us, and anything
// numbered that a sender sends again, at our inbox (another's private line only as its aside).
bool fits(const record& r, bool to_all, std::uint32_t own) {
  if (to_all) return r.to == 0 || r.kind == record_kind::aside;
  if (r.to == own) return r.kind != record_kind::aside;
  return numbered(r.kind) && (r.to == 0 || r.kind == record_kind::aside);
}
}  // namespace

void room_session::take_record(record r, bool to_all) {
  if (r.from == own_id_ || !fits(r, to_all, own_id_)) return;
  if (phase_ == phase::leaving) {
    // Leaving, we only help the others to everything we sent them.
    if (r.to == own_id_ && r.kind == record_kind::resend) answer_resend(r.from, r.seq);
    if (r.to == own_id_ && r.kind == record_kind::farewell && r.seq == outbound_.last())
      farewells_.erase(r.from);
    if (farewells_.empty()) finish_leaving();
    return;
  }
  const auto now = steady::now();
  switch (r.kind) {
    case record_kind::data:
    case record_kind::bye:
    case record_kind::aside: return take_sequenced(std::move(r));
    case record_kind::tail:
      if (roster_.find(r.from) && r.seq >= inbound(r.from).expected()) {
        asked_.erase(r.from);
        ask_again(r.from, now);
      }
      return;
    case record_kind::resend: return answer_resend(r.from, r.seq);
    case record_kind::gone: {
      const auto in = inbound_.find(r.from);
      // What we asked for from that player is lost for good: this room can no longer promise
      // its order, and says so rather than go on with a hole.
      // (Only an answer to what we asked: an old one sent again by a stranger changes nothing.)
      if (roster_.find(r.from) && in != inbound_.end() && r.seq >= in->second.expected() &&
          asked_.count(r.from))
        lose_room();
      return;
    }
    case record_kind::farewell: return;  // only a leaving session waits for these
  }
}

inbound_sender& room_session::inbound(std::uint32_t from) {
  return inbound_.try_emplace(from, own_id_).first->second;
}

void room_session::take_sequenced(record r) {
  if (!roster_.find(r.from)) {
    if (r.from <= roster_.read_up_to()) return;  // a player that is gone
    auto& held = strangers_[r.from];
    if (held.size() >= max_strangers || stranger_bytes_ + r.payload.size() > max_stranger_bytes)
      return;
    stranger_bytes_ += r.payload.size();
    held.push_back(std::move(r));
    return;
  }
  const std::uint32_t from = r.from;
  if (const auto l = leaving_.find(from); l != leaving_.end()) l->second = steady::now();
  auto& in = inbound(from);
  for (auto& ready : in.take(std::move(r))) {
    const bool last = ready.kind == record_kind::bye;
    deliver(std::move(ready));
    if (last) return;
  }
  if (!in.gap()) {
    gapped_.erase(from);
    return;
  }
  gapped_.insert(from);
  ask_again(from, steady::now());
}

void room_session::deliver(record r) {
  if (r.kind == record_kind::bye) {
    if (const auto* p = roster_.find(r.from)) send_control(*p, record_kind::farewell, r.seq);
    return removed(r.from);
  }
  heard_[r.from].first = steady::now();
  if (const auto l = leaving_.find(r.from); l != leaving_.end()) l->second = heard_[r.from].first;
  push(event{event::type::message, r.from, {}, std::move(r.payload)});
}

void room_session::ask_again(std::uint32_t from, steady::time_point now) {
  const auto* p = roster_.find(from);
  if (!p) return;
  auto& last = asked_[from];
  if (last != steady::time_point{} && now - last < opts_.keepalive_interval) return;
  last = now;
  send_control(*p, record_kind::resend, inbound(from).expected());
}

void room_session::answer_resend(std::uint32_t to, std::uint64_t from_seq) {
  const auto* p = roster_.find(to);
  if (!p) return;
  // Nothing from before we knew it was ever its own.
  const std::uint64_t first = std::max(from_seq, outbound_.first_for(to));
  const auto kept = outbound_.since(first);
  if (!kept) return send_control(*p, record_kind::gone, first);
  const std::string inbox = room_.inbox(p->token);
  for (const auto& k : *kept) {
    record head{k.kind, own_id_, k.to, k.seq, k.known, k.was, {}};
    std::span<const std::uint8_t> payload;
    if (k.to != 0 && k.to != to)
      head.kind = record_kind::aside;  // another's private line: only its place
    else if (k.payload)
      payload = *k.payload;
    publish_record(inbox, head, payload);
  }
}

void room_session::publish_record(const std::string& subject, const record& head,
                                  std::span<const std::uint8_t> payload) {
  conn_->publish(subject, seal(room_.key, subject, encode_record(head, payload), nonces_));
}

void room_session::send_control(const membership::player& to, record_kind kind, std::uint64_t seq) {
  publish_record(room_.inbox(to.token), record{kind, own_id_, to.id, seq, 0, 0, {}}, {});
}

void room_session::say_bye() {
  const auto& k =
      outbound_.append(record_kind::bye, 0, roster_.read_up_to(), nullptr, steady::now());
  publish_record(room_.all_subject, record{record_kind::bye, own_id_, 0, k.seq, k.known, k.was, {}},
                 {});
}

void room_session::send(std::uint32_t to, std::span<const std::uint8_t> data) {
  std::lock_guard guard(lock_);
  if (phase_ != phase::member || own_id_ == 0 || to == own_id_) return;
  if (data.size() + record_header + seal_overhead > max_payload_)
    return;  // the server takes no more
  const membership::player* p = to != 0 ? roster_.find(to) : nullptr;
  if (to != 0 && (!p || p->leaving)) return;
  // A line to everybody is sealed and published once, on the room subject; a private line goes
  // to its recipient's inbox, and its place in our numbering to everybody else.
  const auto payload = std::make_shared<const bytes>(data.begin(), data.end());
  const auto& k =
      outbound_.append(record_kind::data, to, roster_.read_up_to(), payload, steady::now());
  record head{record_kind::data, own_id_, to, k.seq, k.known, k.was, {}};
  if (!p) return publish_record(room_.all_subject, head, *payload);
  publish_record(room_.inbox(p->token), head, *payload);
  head.kind = record_kind::aside;
  publish_record(room_.all_subject, head, {});
}

void room_session::on_beat(const signs_of_life::heard& b, steady::time_point now) {
  if (!roster_.find(b.player)) return;
  auto& heard = heard_[b.player];
  if (b.count <= heard.second) return;  // an old beat again
  heard = {now, b.count};
}

void room_session::update_roles() {
  const bool in = phase_ == phase::member && conn_;
  const auto rank = own_id_ != 0 ? roster_.rank(own_id_) : std::nullopt;
  const bool watcher = in && rank && *rank < watchers;
  const bool answers = in && (watcher || (own_id_ == 0 && creator_));
  const std::uint64_t gen = generation_;
  if (answers && !finds_)
    finds_ = conn_->subscribe(app_.find_subject, in_room(gen, &room_session::on_find));
  if (!answers) retire(std::move(finds_));
  if (watcher && !signs_.listening()) watching_since_ = steady::now();
  signs_.listen(watcher);
}

void room_session::watch_silence(steady::time_point now) {
  if (!signs_.listening() || now - watching_since_ < opts_.keepalive_timeout) return;
  const auto echoed = signs_.echoed();
  // Silence is judged on the server's time as we see it: a player is silent once a beat of ours
  // sent keepalive_timeout after its last one has come back without one of its own. A server
  // (or a link from it) that is late with everything removes nobody; we ask with a beat of ours
  // as soon as our own clock finds someone silent, so that a healthy server costs one round trip.
  std::optional<steady::time_point> wanted;  // a beat of ours sent after this would tell
  const auto silent = [&](const membership::player& p) {
    if (p.id == own_id_) return false;
    const auto it = heard_.find(p.id);
    const auto last =
        it == heard_.end() ? watching_since_ : std::max(it->second.first, watching_since_);
    if (now - last <= opts_.keepalive_timeout) return false;
    if (echoed - last > opts_.keepalive_timeout) return true;
    wanted = std::min(wanted.value_or(steady::time_point::max()), last + opts_.keepalive_timeout);
    return false;
  };
  // Unless a beat of ours sent late enough is still on its way.
  const auto asked = [&] {
    if (wanted) signs_.ask(now, *wanted);
  };
  // A watcher removes the silent only when every watcher before it is silent too.
  for (const auto& p : roster_.players()) {
    if (p.id == own_id_) break;
    if (!p.leaving && !silent(p)) return asked();
  }
  for (const auto& p : roster_.players()) {
    if (p.leaving || !silent(p)) continue;
    const auto tried = removing_.find(p.id);
    if (tried != removing_.end() && now - tried->second < opts_.keepalive_timeout) continue;
    removing_[p.id] = now;
    const std::string key = room_.entry_key(p.token);
    // Only if nobody wrote the entry since we read it (the player may be saying goodbye).
    conn_->publish_key(app_.bucket, key,
                       seal(room_.key, key, encode(entry{entry::state::removed, 0, {}}), nonces_),
                       p.revision);
  }
  asked();
}

void room_session::on_lost() {
  if (phase_ == phase::member && !lost_since_) lost_since_ = steady::now();
}

void room_session::on_back() {
  lost_since_.reset();
  if (phase_ != phase::member || own_id_ == 0) return;
  const auto now = steady::now();
  watching_since_ = now;  // the others' beats could not reach us either
  // Whatever went missing while the connection was down, both ways, is asked for again.
  for (const auto& p : roster_.players()) {
    if (p.id == own_id_) continue;
    asked_.erase(p.id);
    ask_again(p.id, now);
  }
  if (const auto last = outbound_.last())
    publish_record(room_.all_subject, record{record_kind::tail, own_id_, 0, last, 0, 0, {}}, {});
}

void room_session::on_dropped() {
  if (phase_ != phase::member || own_id_ == 0) return;
  const auto now = steady::now();
  for (const auto& p : roster_.players())
    if (p.id != own_id_) ask_again(p.id, now);
}

void room_session::lose_room() {
  if (own_id_ != 0) write_own_entry(entry::state::left);  // if the server can still hear us
  // The room is gone before the owner can hear so: an owner that asks at once finds none.
  reset_room();
  queue(event{event::type::session_lost, 0, {}, {}});
}

void room_session::retire(std::unique_ptr<connection::subscription> s) {
  if (s) graveyard_.push_back(std::move(s));
}

void room_session::bury() {
  std::vector<std::unique_ptr<connection::subscription>> dead;
  {
    std::lock_guard guard(lock_);
    dead.swap(graveyard_);
  }
}

std::uint32_t room_session::present_players() const {
  return static_cast<std::uint32_t>(roster_.present());
}

// ---- time ---------------------------------------------------------------------------------------

void room_session::schedule_tick() {
  bool busy;
  {
    std::lock_guard guard(lock_);
    busy = finding_ || joining_ || creating_;
  }
  const auto idle =
      std::clamp<std::chrono::milliseconds>(opts_.keepalive_interval / 4, 10ms, 250ms);
  tick_timer_.expires_after(busy ? std::min<std::chrono::milliseconds>(idle, 25ms) : idle);
  tick_timer_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopping_) return;
    tick();
    schedule_tick();
  });
}

void room_session::tick() {
  bury();
  // Beats first, before the room's lock: a burst of records holding it makes none late.
  const auto beats = signs_.step(steady::now());
  std::lock_guard guard(lock_);
  const auto now = steady::now();
  if (finding_) {
    const bool quiet = !finding_->one_room &&
                       now - finding_->last_answer >=
                           (finding_->rooms.empty() && finding_->answers.empty()
                                ? std::chrono::duration_cast<steady::duration>(no_answer_end)
                                : std::chrono::duration_cast<steady::duration>(opts_.search_quiet));
    if (quiet || now >= finding_->ends)
      end_finding(finding_->one_room ? status::not_found : status::ok);
  }
  if (joining_ && now >= step_deadline_) {
    fulfil(joining_, open_result{status::timed_out, {}});
    reset_room();
  }
  if (creating_ && now >= step_deadline_) {
    write_own_entry(entry::state::left);
    own_token_.clear();
    retire(std::move(inbox_));
    retire(std::move(all_));
    early_.clear();
    fulfil(creating_, player_result{status::timed_out, 0});
  }
  if (phase_ == phase::leaving && now >= leave_deadline_) finish_leaving();
  if (phase_ != phase::member) return;
  if (lost_since_ && now - *lost_since_ > opts_.keepalive_timeout) return lose_room();
  for (const auto& b : beats) on_beat(b, now);
  watch_silence(now);
  if (own_entry_spoilt_ && own_id_ != 0 && now - rewritten_at_ >= opts_.keepalive_interval) {
    rewritten_at_ = now;
    write_own_entry(entry::state::present);
  }
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    const auto [id, since] = *it++;
    if (now - since > opts_.keepalive_timeout) removed(id);
  }
  for (const auto from : gapped_) ask_again(from, now);
  if (now >= next_prune_) {
    outbound_.prune(now);
    next_prune_ = now + 1s;
  }
}

}  // namespace zv::net::nats
