#include "platform/net/engine.h"

#include <algorithm>
#include <random>

namespace zv::net {

namespace {
using namespace std::chrono_literals;

// What a link is to the room; the engine dispatches its frames by this.
enum role : int {
  incoming = 0,  // accepted, its hello not yet read
  joining,       // ours to the host, waiting for the welcome
  to_host,       // a member's control link (also the data link to the host's player)
  of_member,     // the host's link to a member (also the data link to its player)
  mesh,          // a data link between two players
  waiting,       // a mesh hello that arrived before our own player existed
};

// Player ids carry the host's epoch in the high byte: a host that took over can never hand out
// an id that an earlier host gave, and ids grow in order of arrival.
constexpr std::uint32_t counter_bits = 24;
constexpr std::uint32_t max_counter = (1u << counter_bits) - 1;
constexpr std::uint32_t max_epoch = 255;
constexpr auto leave_drain_limit = 1000ms;  // a destroyed session waits this long for its last bytes
constexpr int connect_attempts = 3;
constexpr auto retry_pause = 100ms;

std::uint64_t random_token() {
  std::random_device source;
  std::uint64_t t = 0;
  while (t == 0) t = (std::uint64_t{source()} << 32) | source();
  return t;
}

status to_status(wire::refuse_reason r) {
  switch (r) {
    case wire::refuse_reason::not_found: return status::not_found;
    case wire::refuse_reason::room_full: return status::room_full;
    default: return status::refused;
  }
}

std::string cut(const std::string& s, std::size_t limit) { return s.substr(0, std::min(s.size(), limit)); }
}  // namespace

engine::engine(bool ask_address, const options& opts)
    : ask_address_(ask_address),
      opts_(opts),
      work_(io_.get_executor()),
      acceptor_(io_),
      migration_timer_(io_),
      drain_timer_(io_),
      leave_timer_(io_) {
  thread_ = std::thread([this] { io_.run(); });
}

engine::~engine() {
  close();
  // Then give the links a moment to get their last bytes to the peers, who close their ends.
  auto deadline = std::chrono::steady_clock::now() + leave_drain_limit;
  asio::post(io_, [this, deadline] {
    leave_room();
    work_.reset();
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, deadline, check] {
      bool busy = std::any_of(leaving_.begin(), leaving_.end(), [](auto& w) {
        auto l = w.lock();
        return l && l->is_open();
      });
      if (!busy || std::chrono::steady_clock::now() > deadline) {
        io_.stop();
        *check = nullptr;  // breaks the self-reference
        return;
      }
      drain_timer_.expires_after(5ms);
      drain_timer_.async_wait([check](const asio::error_code&) {
        if (*check) (*check)();
      });
    };
    (*check)();
  });
  thread_.join();
  // Nothing runs any more: drop the links before the io_context goes.
  roster_.clear();
  links_.clear();
  routes_.clear();
  host_link_.reset();
  responder_.reset();
}

// ---- the owner's side -------------------------------------------------------------------------

void engine::push(event e) {
  {
    std::lock_guard guard(owner_lock_);
    events_.push_back(std::move(e));
  }
  wake();
}

void engine::wake() {
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard guard(owner_lock_);
    w = wake_;
  }
  if (w && *w) (*w)();
}

template <class T>
void engine::fulfil(std::promise<T>& p, T value) {
  p.set_value(std::move(value));
  wake();
}

void engine::publish_room() {
  {
    std::lock_guard guard(owner_lock_);
    if (state_ == state::member || state_ == state::host || state_ == state::migrating)
      owner_room_ = room_info{instance_, room_name_, player_count(), max_players_};
    else
      owner_room_.reset();
    owner_own_ = own_id_;
    owner_host_ = host_player_;
  }
  publish_routes();
}

void engine::publish_routes() {
  std::lock_guard guard(route_lock_);
  routes_.clear();
  routes_open_ = own_id_ != 0 && state_ != state::idle && state_ != state::joining;
  for (auto& p : roster_) {
    route r{p.id, nullptr, false};
    if (p.departing) {
      r.ready = true;
    } else if (p.conn && p.conn->is_open() && p.backlog.empty()) {
      r.conn = p.conn;
      r.ready = true;
    }
    routes_.push_back(std::move(r));
  }
}

void engine::run_here(std::function<void()> work) {
  if (std::this_thread::get_id() == thread_.get_id()) return work();
  std::promise<void> done;
  asio::post(io_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::future<search_result> engine::search(const guid& application, std::chrono::milliseconds timeout,
                                          const address_prompt& ask) {
  auto p = std::make_shared<std::promise<search_result>>();
  auto f = p->get_future();
  std::optional<std::string> address;
  if (ask_address_) {
    address = ask ? ask() : std::optional<std::string>(std::string());
    if (!address) {
      p->set_value({status::user_cancel, {}});
      return f;
    }
  }
  asio::post(io_, [this, p, application, timeout, address] { do_search(p, application, timeout, address); });
  return f;
}

std::future<open_result> engine::create_room(const create_room_params& params) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  asio::post(io_, [this, p, params] {
    if (state_ != state::idle) return fulfil(*p, open_result{status::bad_argument, {}});
    if (!open_acceptor()) return fulfil(*p, open_result{status::connection_failed, {}});
    application_ = params.application;
    instance_ = guid::random();
    room_name_ = cut(params.name, wire::max_room_name);
    max_players_ = params.max_players;
    flags_ = static_cast<std::uint8_t>((params.migrate_host ? wire::flag_migrate_host : 0) |
                                       (params.keep_alive ? wire::flag_keep_alive : 0));
    epoch_ = 1;
    next_counter_ = 1;
    state_ = state::host;
    start_responder();
    publish_room();
    fulfil(*p, open_result{status::ok, {}});
  });
  return f;
}

std::future<open_result> engine::join_room(const guid& application, const guid& instance) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  asio::post(io_, [this, p, application, instance] {
    if (state_ != state::idle) return fulfil(*p, open_result{status::bad_argument, {}});
    application_ = application;
    instance_ = instance;
    state_ = state::joining;
    joining_ = p;
    if (auto ep = remembered_room(instance))
      connect_to_host(*ep, false);
    else
      search_for_room();
  });
  return f;
}

std::future<player_result> engine::create_player(const std::string& name) {
  auto p = std::make_shared<std::promise<player_result>>();
  auto f = p->get_future();
  asio::post(io_, [this, p, name = cut(name, wire::max_player_name)] {
    if (state_ != state::member && state_ != state::host) return fulfil(*p, player_result{status::not_open, 0});
    if (own_id_ != 0 || creating_) return fulfil(*p, player_result{status::bad_argument, 0});
    if (state_ == state::host) {
      auto id = host_create_player(nullptr, name);
      return fulfil(*p, player_result{id ? status::ok : status::room_full, id});
    }
    creating_ = p;
    own_name_ = name;
    host_link_->send(wire::create_player{name});
  });
  return f;
}

std::vector<player_info> engine::players() const {
  std::lock_guard guard(owner_lock_);
  return owner_roster_;
}

void engine::send(std::uint32_t to, std::span<const std::uint8_t> data) {
  if (data.size() > wire::max_data) return;  // larger than a frame can carry: not sent
  {
    std::lock_guard guard(route_lock_);
    if (!routes_open_) return;
    // Straight to the links when every link concerned is up and no earlier send still waits
    // for the engine thread (which would otherwise be overtaken).
    if (posted_sends_ == 0) {
      auto target = std::find_if(routes_.begin(), routes_.end(), [&](const route& r) { return r.id == to; });
      if (to != 0 && target == routes_.end()) return;  // no such player: dropped
      bool ready = to != 0 ? target->ready
                           : std::all_of(routes_.begin(), routes_.end(), [](const route& r) { return r.ready; });
      if (ready) {
        scratch_.clear();
        wire::encode_data(data, scratch_);
        for (auto& r : routes_)
          if ((to == 0 || r.id == to) && r.conn) r.conn->send_now(scratch_);
        return;
      }
    }
    ++posted_sends_;
  }
  asio::post(io_, [this, to, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
    if (own_id_ != 0) {
      if (to == 0) {
        for (auto& p : roster_) deliver(p, bytes);
      } else if (auto* p = find_peer(to)) {
        deliver(*p, bytes);
      }
    }
    std::lock_guard guard(route_lock_);
    --posted_sends_;
  });
}

void engine::close() {
  if (std::this_thread::get_id() == thread_.get_id()) {
    leave_room();
  } else {
    auto done = std::make_shared<std::promise<void>>();
    auto left = done->get_future();
    asio::post(io_, [this, done] {
      if (leaving_done_) leaving_done_->set_value();
      leaving_done_ = done;
      leave_timer_.expires_after(opts_.connect_timeout);
      leave_timer_.async_wait([this, gen = generation_](const asio::error_code& ec) {
        if (!ec && gen == generation_ && leaving_done_) leave_room();
      });
      leave_when_flushed();
    });
    left.wait();  // bounded by the connect timeout of the links still opening
  }
  std::lock_guard guard(owner_lock_);
  events_.clear();
  owner_roster_.clear();
}

std::optional<event> engine::poll() {
  std::lock_guard guard(owner_lock_);
  if (events_.empty()) return std::nullopt;
  event e = std::move(events_.front());
  events_.pop_front();
  if (e.what == event::type::player_added) {
    owner_roster_.push_back({e.player, e.name});
  } else if (e.what == event::type::player_removed) {
    std::erase_if(owner_roster_, [&](const player_info& p) { return p.id == e.player; });
  } else if (e.what == event::type::session_lost) {
    owner_roster_.clear();
  }
  return e;
}

void engine::set_wakeup(std::function<void()> wake) {
  std::lock_guard guard(owner_lock_);
  wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
}

std::optional<room_info> engine::room() const {
  std::lock_guard guard(owner_lock_);
  return owner_room_;
}

std::uint32_t engine::own_player() const {
  std::lock_guard guard(owner_lock_);
  return owner_own_;
}

std::uint32_t engine::host() const {
  std::lock_guard guard(owner_lock_);
  return owner_host_;
}

// ---- finding and joining ----------------------------------------------------------------------

void engine::do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                       std::chrono::milliseconds timeout, std::optional<std::string> address) {
  if (timeout <= 0ms) timeout = opts_.search_timeout;
  auto start = [this, p, application, timeout](std::vector<asio::ip::udp::endpoint> targets,
                                                wire::datagram_kind kind) {
    last_targets_ = targets;
    last_probe_kind_ = kind;
    auto s = std::make_shared<searcher>(io_);
    s->start({application, guid{}, std::move(targets), timeout, opts_.search_quiet, kind},
             [this, p](std::vector<found_room> found) {
               search_result r;
               for (auto& f : found) r.rooms.push_back(std::move(f.info));
               fulfil(*p, std::move(r));
             });
  };
  if (!address || address->empty()) return start(lan_targets(), wire::datagram_kind::probe);
  // The address provider: one host, asked by unicast (every room on it answers).
  auto resolver = std::make_shared<asio::ip::udp::resolver>(io_);
  resolver->async_resolve(
      asio::ip::udp::v4(), *address, std::to_string(opts_.discovery_port),
      [this, p, resolver, start](const asio::error_code& ec, asio::ip::udp::resolver::results_type results) {
        if (ec || results.empty()) return fulfil(*p, search_result{status::not_found, {}});
        std::vector<asio::ip::udp::endpoint> targets;
        for (auto& r : results) targets.push_back(r.endpoint());
        start(std::move(targets), wire::datagram_kind::machine_probe);
      });
}

void engine::search_for_room() {
  auto s = std::make_shared<searcher>(io_);
  auto kind = last_targets_.empty() ? wire::datagram_kind::probe : last_probe_kind_;
  auto targets = last_targets_.empty() ? lan_targets() : last_targets_;
  s->start({application_, instance_, std::move(targets), opts_.search_timeout, opts_.search_quiet, kind},
           [this, gen = generation_](std::vector<found_room> found) {
             if (gen != generation_ || state_ != state::joining) return;
             if (found.empty()) return join_failed(status::not_found);
             connect_to_host(found.front().host, true);
           });
}

void engine::connect_to_host(asio::ip::tcp::endpoint ep, bool searched) {
  if (!acceptor_.is_open() && !open_acceptor()) return join_failed(status::connection_failed);
  connect(ep, [this, searched](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (state_ != state::joining) return;
    // The directory may be stale (the room moved to a new host): look for it afresh once.
    if (ec) return searched ? join_failed(status::connection_failed) : search_for_room();
    join_searched_ = searched;
    host_link_ = adopt(std::move(socket), joining);
    host_link_->send(make_hello(wire::hello_kind::join));
  });
}

// Connects within the connect timeout; done runs only if the session has not left the room since.
void engine::connect(const asio::ip::tcp::endpoint& ep,
                     std::function<void(const asio::error_code&, asio::ip::tcp::socket)> done) {
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  auto timer = std::make_shared<asio::steady_timer>(io_, opts_.connect_timeout);
  timer->async_wait([socket](const asio::error_code& ec) {
    asio::error_code ignored;
    if (!ec) socket->close(ignored);
  });
  socket->async_connect(ep, [this, socket, timer, done = std::move(done), gen = generation_](const asio::error_code& ec) {
    timer->cancel();
    if (gen == generation_) done(ec, std::move(*socket));
  });
}

void engine::join_failed(status code) {
  auto p = std::move(joining_);
  leave_room();
  if (p) fulfil(*p, open_result{code, {}});
}

void engine::on_welcome(link& l, wire::welcome& w) {
  if (state_ != state::joining || &l != host_link_.get()) return drop(l);
  l.role = to_host;
  l.mark_ready();
  state_ = state::member;
  room_name_ = std::move(w.room_name);
  max_players_ = w.max_players;
  epoch_ = w.epoch;
  flags_ = w.flags;
  host_player_ = w.host_player;
  open_result result;
  for (auto& m : w.roster) {
    if (find_peer(m.id)) continue;
    peer p{m.id, m.name, substitute_address(m.ipv4), m.port, nullptr, {}};
    if (m.id == host_player_) p.conn = host_link_;
    roster_.push_back(std::move(p));
    result.players.push_back({m.id, m.name});
  }
  {
    std::lock_guard guard(owner_lock_);
    owner_roster_ = result.players;
  }
  publish_room();
  auto p = std::move(joining_);
  if (p) fulfil(*p, std::move(result));
}

// ---- links ------------------------------------------------------------------------------------

bool engine::open_acceptor() {
  asio::error_code ec;
  acceptor_.open(asio::ip::tcp::v4(), ec);
  if (!ec) acceptor_.bind({asio::ip::address_v4::any(), 0}, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close(ec);
    return false;
  }
  accept();
  return true;
}

void engine::accept() {
  acceptor_.async_accept([this, gen = generation_](const asio::error_code& ec, asio::ip::tcp::socket s) {
    if (ec == asio::error::operation_aborted || gen != generation_ || !acceptor_.is_open()) return;
    if (!ec) {
      adopt(std::move(s), incoming);
      return accept();
    }
    // Out of descriptors or the like: try again a little later instead of spinning.
    auto retry = std::make_shared<asio::steady_timer>(io_, 50ms);
    retry->async_wait([this, retry, gen](const asio::error_code&) {
      if (gen == generation_ && acceptor_.is_open()) accept();
    });
  });
}

std::shared_ptr<link> engine::adopt(asio::ip::tcp::socket s, int r) {
  auto l = std::make_shared<link>(std::move(s));
  l->role = r;
  links_.push_back(l);
  l->start({[this](link& from, wire::frame& f) { on_frame(from, f); }, [this](link& from) { on_lost(from); }},
           join_timing());
  return l;
}

link::timing engine::join_timing() const {
  return {opts_.connect_timeout, opts_.keepalive_interval, opts_.keepalive_timeout};
}

wire::hello engine::make_hello(wire::hello_kind kind) const {
  wire::hello h;
  h.application = application_;
  h.instance = instance_;
  h.kind = kind;
  h.listen_port = acceptor_.is_open() ? acceptor_.local_endpoint().port() : 0;
  h.player = own_id_;
  return h;
}

void engine::forget(link& l) {
  held_.erase(&l);
  held_tokens_.erase(&l);
  std::erase_if(links_, [&](const std::shared_ptr<link>& x) { return x.get() == &l; });
}

void engine::drop(link& l) {
  auto keep = l.shared_from_this();
  l.close();
  on_lost(l);
}

void engine::on_frame(link& l, wire::frame& f) {
  switch (l.role) {
    case incoming:
      if (auto* h = std::get_if<wire::hello>(&f)) return on_hello(l, *h);
      return drop(l);
    case joining:
      if (auto* w = std::get_if<wire::welcome>(&f)) return on_welcome(l, *w);
      if (auto* r = std::get_if<wire::refuse>(&f)) {
        // A remembered endpoint may now belong to another room: look for this one afresh.
        if (r->reason == wire::refuse_reason::not_found && !join_searched_) {
          forget(l);
          l.close();
          host_link_.reset();
          return search_for_room();
        }
        return join_failed(to_status(r->reason));
      }
      return drop(l);
    case to_host:
      return on_host_frame(l, f);
    case of_member:
      return on_member_frame(l, f);
    case mesh:
      if (auto* d = std::get_if<wire::data>(&f)) {
        if (own_id_ && find_peer(l.player)) push({event::type::message, l.player, {}, std::move(d->bytes)});
        return;
      }
      if (std::holds_alternative<wire::ping>(f)) return;
      if (std::holds_alternative<wire::leave>(f)) return on_mesh_leave(l);
      if (auto* h = std::get_if<wire::host_changed>(&f)) return on_host_changed(l, *h);
      return drop(l);
    case waiting:
      if (auto* d = std::get_if<wire::data>(&f)) return held_[&l].push_back(std::move(d->bytes));
      if (std::holds_alternative<wire::ping>(f) || std::holds_alternative<wire::leave>(f)) return;
      return drop(l);
  }
}

void engine::on_lost(link& l) {
  auto keep = l.shared_from_this();
  forget(l);
  switch (l.role) {
    case joining:
      if (state_ == state::joining) join_failed(status::connection_failed);
      return;
    case to_host:
      if (&l == host_link_.get()) host_lost();
      return;
    case of_member:
      if (state_ == state::host && l.player) host_remove(l.player, false);
      return;
    case mesh: {
      auto* p = find_peer(l.player);
      if (!p || p->conn.get() != &l) return;
      if (p->departing || (state_ == state::migrating && l.player == candidate_)) {
        // A departed player's last data is read; or the player we took for the next host is
        // gone too, and another is chosen.
        remove_peer(l.player, true);
        if (state_ == state::migrating && l.player == candidate_) elect();
        return;
      }
      p->conn.reset();
      publish_routes();
      // The host decides: it removes a player whom a member can no longer reach.
      if (state_ == state::member && host_link_) host_link_->send(wire::link_lost{l.player});
      return;
    }
    case waiting: {
      // A player that left while its link waited for our own player to exist.
      auto* p = find_peer(l.player);
      if (p && p->departing && !p->conn) remove_peer(l.player, true);
      return;
    }
    default:
      return;
  }
}

// The player leaves: its link ends right after this, and the player goes with it. Without this
// word the end of the link would look like a broken mesh, which we would report to the host, and
// the host could then remove the player before it has read the player's last data.
void engine::on_mesh_leave(link& l) {
  auto* p = find_peer(l.player);
  if (!p || p->conn.get() != &l) return;
  p->departing = true;
  publish_routes();
}

void engine::on_hello(link& l, wire::hello& h) {
  if (h.magic != wire::session_magic) return drop(l);
  auto refuse = [&](wire::refuse_reason why) {
    l.send(wire::refuse{why});
    l.finish();
    forget(l);
  };
  if (h.version != wire::version || h.application != application_) return refuse(wire::refuse_reason::refused);
  if (h.instance != instance_) return refuse(wire::refuse_reason::not_found);
  if (h.kind == wire::hello_kind::join) {
    if (state_ != state::host) return refuse(wire::refuse_reason::not_found);
    if (full()) return refuse(wire::refuse_reason::room_full);
    l.role = of_member;
    l.listen_port = h.listen_port;
    l.mark_ready();
    l.send(wire::welcome{room_name_, max_players_, epoch_, host_player_, flags_, roster_for_welcome()});
    return;
  }
  // A mesh link: only a player the host announced, presenting the token the host made for this
  // pair, is taken; anybody else claiming that id is dropped.
  auto* p = find_peer(h.player);
  if (!p || p->conn || h.token == 0) return drop(l);
  l.player = h.player;
  l.listen_port = h.listen_port;
  if (own_id_ == 0) {
    if (!creating_) return drop(l);
    l.role = waiting;  // the host's answer to our create_player is still on its way
    held_tokens_[&l] = h.token;
    return;
  }
  auto it = expected_tokens_.find(h.player);
  if (it == expected_tokens_.end() || it->second != h.token) return drop(l);
  expected_tokens_.erase(it);
  l.role = mesh;
  l.mark_ready();
  attach(*p, l.shared_from_this());
  leave_when_flushed();  // our leave may have waited for this link to send what we had for it
}

// ---- a member's side --------------------------------------------------------------------------

void engine::on_host_frame(link& l, wire::frame& f) {
  if (auto* d = std::get_if<wire::data>(&f)) {
    if (own_id_ && host_player_) push({event::type::message, host_player_, {}, std::move(d->bytes)});
  } else if (std::holds_alternative<wire::ping>(f)) {
  } else if (auto* a = std::get_if<wire::player_added>(&f)) {
    on_player_added(*a);
  } else if (auto* r = std::get_if<wire::player_removed>(&f)) {
    if (r->id == own_id_) return lose_session();  // the host put us out
    auto* p = find_peer(r->id);
    bool held = std::any_of(links_.begin(), links_.end(),
                            [&](auto& l) { return l->role == waiting && l->player == r->id; });
    bool coming = p && !p->conn && expected_tokens_.contains(r->id);
    if (p && (held || coming || (p->conn && p->conn->role == mesh && p->conn->is_open()))) {
      // Its data may still be on the way over the direct link: the player goes when that link
      // ends (it closes it when it leaves, or the keep-alive gives up on it). A link it was
      // still opening to us when it left has been opened before its leave reached the host,
      // so it arrives soon; if it never does (the player died first), give up on it.
      p->departing = true;
      publish_routes();
      if (coming) give_up_on_link(r->id);
      return;
    }
    remove_peer(r->id, true);
  } else if (auto* c = std::get_if<wire::player_created>(&f)) {
    if (creating_) on_player_created(*c);
  } else if (auto* h = std::get_if<wire::host_changed>(&f)) {
    on_host_changed(l, *h);
  } else {
    drop(l);
  }
}

void engine::on_player_created(wire::player_created& c) {
  auto p = std::move(creating_);
  if (c.id == 0) return fulfil(*p, player_result{status::room_full, 0});
  own_id_ = c.id;
  for (auto& t : c.tokens) expected_tokens_[t.player] = t.token;
  publish_room();
  fulfil(*p, player_result{status::ok, own_id_});
  // Links from players that were quicker than the host's answer.
  std::vector<std::shared_ptr<link>> early;
  for (auto& l : links_)
    if (l->role == waiting) early.push_back(l);
  for (auto& l : early) {
    auto token = held_tokens_[l.get()];
    auto held = std::move(held_[l.get()]);
    held_tokens_.erase(l.get());
    held_.erase(l.get());
    auto it = expected_tokens_.find(l->player);
    auto* peer = find_peer(l->player);
    if (it == expected_tokens_.end() || it->second != token || !peer || peer->conn) {
      drop(*l);
      continue;
    }
    expected_tokens_.erase(it);
    l->role = mesh;
    l->mark_ready();
    attach(*peer, l);
    for (auto& bytes : held) push({event::type::message, l->player, {}, std::move(bytes)});
  }
}

void engine::on_player_added(wire::player_added& a) {
  if (a.who.id == own_id_ || find_peer(a.who.id)) return;
  peer p{a.who.id, a.who.name, substitute_address(a.who.ipv4), a.who.port, nullptr, {}};
  if (a.is_host) {
    p.conn = host_link_;
    host_player_ = a.who.id;
  }
  roster_.push_back(std::move(p));
  publish_room();
  push({event::type::player_added, a.who.id, a.who.name, {}});
  if (!a.is_host && a.token && own_id_) connect_to_peer(a.who.id, a.token);
}

void engine::connect_to_peer(std::uint32_t id, std::uint64_t token, int attempt) {
  auto* p = find_peer(id);
  p->connecting = true;
  asio::ip::tcp::endpoint ep(asio::ip::address_v4(p->ipv4), p->port);
  connect(ep, [this, id, token, attempt](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    auto* p = find_peer(id);
    if (!p || p->conn) return;
    if (ec && attempt < connect_attempts) {
      // A newcomer takes a connection from every member at once; a busy machine may refuse
      // or drop some. Try again shortly before giving the player up.
      auto pause = std::make_shared<asio::steady_timer>(io_, retry_pause * attempt);
      pause->async_wait([this, pause, id, token, attempt, gen = generation_](const asio::error_code&) {
        if (gen == generation_ && find_peer(id) && !find_peer(id)->conn) connect_to_peer(id, token, attempt + 1);
      });
      return;
    }
    p->connecting = false;
    if (ec) {
      if (state_ == state::host)
        host_remove(id, false);
      else if (host_link_)
        host_link_->send(wire::link_lost{id});
      return leave_when_flushed();
    }
    auto l = adopt(std::move(socket), mesh);
    l->player = id;
    auto h = make_hello(wire::hello_kind::peer);
    h.token = token;
    l->send(h);
    l->mark_ready();
    attach(*p, l);
    if (state_ == state::host) {  // we took over while this link was being opened
      l->role = of_member;
      l->listen_port = p->port;
      l->send(host_announcement());
    }
    leave_when_flushed();
  });
}

void engine::attach(peer& p, std::shared_ptr<link> l) {
  p.conn = std::move(l);
  if (!p.backlog.empty()) {
    p.conn->send_encoded(p.backlog);
    std::vector<std::uint8_t>().swap(p.backlog);
  }
  publish_routes();
}

void engine::deliver(peer& p, std::span<const std::uint8_t> payload) {
  if (p.departing) return;
  if (p.conn && p.conn->is_open())
    p.conn->send_data(payload);
  else
    wire::encode_data(payload, p.backlog);  // the link to this player is not up yet
}

void engine::remove_peer(std::uint32_t id, bool announce_event) {
  auto it = std::find_if(roster_.begin(), roster_.end(), [&](const peer& p) { return p.id == id; });
  if (it == roster_.end()) return;
  auto gone = std::move(*it);
  roster_.erase(it);
  if (gone.conn && gone.conn->role == mesh) {
    gone.conn->close();
    forget(*gone.conn);
  }
  if (id == host_player_) host_player_ = 0;
  publish_room();
  if (announce_event) push({event::type::player_removed, gone.id, gone.name, {}});
}

// ---- the host's side --------------------------------------------------------------------------

void engine::start_responder() {
  if (responder_) responder_->stop();
  responder_ = std::make_shared<responder>(io_, opts_.discovery_port, [this] {
    wire::datagram d;
    d.application = application_;
    d.instance = instance_;
    asio::error_code ec;
    d.port = acceptor_.local_endpoint(ec).port();
    d.players = player_count();
    d.max_players = max_players_;
    d.room_name = room_name_;
    return d;
  });
  responder_->start();
}

void engine::on_member_frame(link& l, wire::frame& f) {
  if (auto* d = std::get_if<wire::data>(&f)) {
    if (own_id_ && l.player) push({event::type::message, l.player, {}, std::move(d->bytes)});
  } else if (std::holds_alternative<wire::ping>(f)) {
  } else if (auto* c = std::get_if<wire::create_player>(&f)) {
    if (l.player == 0) host_create_player(&l, c->name);
  } else if (std::holds_alternative<wire::leave>(f)) {
    auto keep = l.shared_from_this();
    l.finish();
    forget(l);
    if (l.player) host_remove(l.player, false);
  } else if (auto* lost = std::get_if<wire::link_lost>(&f)) {
    if (lost->id != own_id_ && lost->id != l.player && find_peer(lost->id)) host_remove(lost->id, true);
  } else {
    drop(l);
  }
}

std::uint32_t engine::host_create_player(link* requester, const std::string& name) {
  if (full() || next_counter_ > max_counter || epoch_ > max_epoch) {
    if (requester) requester->send(wire::player_created{0, {}});
    return 0;
  }
  std::uint32_t id = (epoch_ << counter_bits) | next_counter_++;
  auto port = acceptor_.local_endpoint().port();
  if (!requester) {
    own_id_ = id;
    own_name_ = name;
    host_player_ = id;
    for (auto& l : links_)
      if (l->role == of_member) l->send(wire::player_added{{id, 0, port, name}, 0, true});
    publish_room();
    return id;
  }
  requester->player = id;
  wire::member who{id, requester->remote_ipv4(), requester->listen_port, name};
  // Every other player connects to the newcomer and proves itself with a token made for that
  // pair alone, so nobody can pass for another player.
  wire::player_created created{id, {}};
  std::vector<std::pair<link*, std::uint64_t>> announce;
  for (auto& l : links_) {
    if (l->role != of_member || l.get() == requester) continue;
    std::uint64_t token = l->player ? random_token() : 0;
    if (token) created.tokens.push_back({l->player, token});
    announce.emplace_back(l.get(), token);
  }
  requester->send(created);
  for (auto& [l, token] : announce) l->send(wire::player_added{who, token, false});
  roster_.push_back({id, name, who.ipv4, who.port, requester->shared_from_this(), {}});
  publish_room();
  push({event::type::player_added, id, name, {}});
  return id;
}

void engine::host_remove(std::uint32_t id, bool tell_it) {
  auto* p = find_peer(id);
  if (!p) return;
  if (auto l = p->conn) {
    if (tell_it) l->send(wire::player_removed{id});
    l->finish();
    forget(*l);
    p->conn.reset();
  }
  for (auto& l : links_)
    if (l->role == of_member) l->send(wire::player_removed{id});
  remove_peer(id, true);
}

// ---- host migration ---------------------------------------------------------------------------

void engine::host_lost() {
  host_link_.reset();
  if (!(flags_ & wire::flag_migrate_host) || own_id_ == 0) return lose_session();
  if (host_player_) remove_peer(host_player_, true);
  elect();
}

// The next host is the earliest arrival still present (the lowest id): every member comes to
// the same choice from the same roster, without a vote. A candidate that does not announce
// itself in time, or whose link breaks, is taken for gone, and the next one is awaited.
void engine::elect() {
  peer* next = nullptr;
  for (auto& p : roster_)
    if (p.id < own_id_ && !p.departing && (!next || p.id < next->id)) next = &p;
  if (!next) return become_host();
  state_ = state::migrating;
  candidate_ = next->id;
  publish_room();
  migration_timer_.expires_after(opts_.connect_timeout + opts_.keepalive_timeout);
  migration_timer_.async_wait([this, gen = generation_](const asio::error_code& ec) {
    if (ec || gen != generation_ || state_ != state::migrating) return;
    remove_peer(candidate_, true);
    elect();
  });
}

void engine::become_host() {
  migration_timer_.cancel();
  state_ = state::host;
  ++epoch_;
  next_counter_ = 1;
  host_player_ = own_id_;
  candidate_ = 0;
  host_link_.reset();
  std::vector<std::uint32_t> unreachable;
  for (auto& p : roster_)
    if ((!p.conn || !p.conn->is_open()) && !p.connecting) unreachable.push_back(p.id);
  for (auto id : unreachable) remove_peer(id, true);
  // Links still being opened get the announcement once they are up (connect_to_peer).
  auto changed = host_announcement();
  for (auto& p : roster_) {
    if (!p.conn) continue;
    p.conn->role = of_member;
    p.conn->listen_port = p.port;
    p.conn->send(changed);
  }
  start_responder();
  publish_room();
  push({event::type::host_changed, own_id_, own_name_, {}});
}

wire::host_changed engine::host_announcement() const {
  wire::host_changed changed{epoch_, own_id_, {own_id_}};
  for (auto& p : roster_) changed.roster.push_back(p.id);
  return changed;
}

void engine::on_host_changed(link& l, wire::host_changed& h) {
  if (h.epoch <= epoch_ || h.host != l.player || own_id_ == 0) return;
  migration_timer_.cancel();
  candidate_ = 0;
  auto old_link = host_link_;
  if (host_player_ && host_player_ != h.host) remove_peer(host_player_, true);
  if (old_link && old_link.get() != &l) {
    old_link->close();
    forget(*old_link);
  }
  host_link_ = l.shared_from_this();
  l.role = to_host;
  host_player_ = h.host;
  epoch_ = h.epoch;
  state_ = state::member;
  std::vector<std::uint32_t> dropped;
  for (auto& p : roster_)
    if (std::find(h.roster.begin(), h.roster.end(), p.id) == h.roster.end()) dropped.push_back(p.id);
  for (auto id : dropped) remove_peer(id, true);
  for (auto& p : roster_)
    if (!p.conn || !p.conn->is_open()) host_link_->send(wire::link_lost{p.id});
  publish_room();
  auto* p = find_peer(h.host);
  push({event::type::host_changed, h.host, p ? p->name : std::string(), {}});
}

// ---- leaving ----------------------------------------------------------------------------------

void engine::lose_session() {
  leave_room();
  push({event::type::session_lost, 0, {}, {}});
}

void engine::give_up_on_link(std::uint32_t id) {
  auto grace = std::make_shared<asio::steady_timer>(io_, opts_.connect_timeout);
  grace->async_wait([this, grace, id, gen = generation_](const asio::error_code&) {
    auto* p = find_peer(id);
    if (gen != generation_ || !p || !p->departing || p->conn) return;
    expected_tokens_.erase(id);
    remove_peer(id, true);
  });
}

// Before we leave, every link still being opened is finished, either way, and the data already
// sent to a player whose link is not up yet goes out: a player who leaves never leaves another
// waiting for a link that will not come, nor loses its last lines. The leave is bounded by the
// connect timeout.
void engine::leave_when_flushed() {
  if (!leaving_done_) return;
  for (auto& p : roster_)
    if (p.connecting || (!p.backlog.empty() && expected_tokens_.contains(p.id))) return;
  leave_room();
}

void engine::leave_room() {
  auto done = std::move(leaving_done_);
  if (state_ == state::idle) {
    if (done) done->set_value();
    return;
  }
  ++generation_;
  if (own_id_ && host_link_ && host_link_->role == to_host) host_link_->send(wire::leave{});
  for (auto& l : links_) {
    if (l->role == mesh) l->send(wire::leave{});
    l->finish();  // what was sent before the leave still goes out
    leaving_.push_back(l);
  }
  std::erase_if(leaving_, [](auto& w) { return w.expired(); });
  links_.clear();
  roster_.clear();
  host_link_.reset();
  held_.clear();
  held_tokens_.clear();
  expected_tokens_.clear();
  asio::error_code ec;
  acceptor_.close(ec);
  if (responder_) responder_->stop();
  responder_.reset();
  migration_timer_.cancel();
  leave_timer_.cancel();
  state_ = state::idle;
  own_id_ = 0;
  own_name_.clear();
  host_player_ = 0;
  epoch_ = 0;
  room_name_.clear();
  max_players_ = 0;
  auto joining = std::move(joining_);
  auto creating = std::move(creating_);
  publish_room();
  if (joining) fulfil(*joining, open_result{status::connection_failed, {}});
  if (creating) fulfil(*creating, player_result{status::connection_failed, 0});
  if (done) done->set_value();
}

// ---- small helpers ----------------------------------------------------------------------------

engine::peer* engine::find_peer(std::uint32_t id) {
  for (auto& p : roster_)
    if (p.id == id) return &p;
  return nullptr;
}

std::uint32_t engine::player_count() const {
  return static_cast<std::uint32_t>(roster_.size()) + (own_id_ ? 1 : 0);
}

bool engine::full() const { return max_players_ != 0 && player_count() >= max_players_; }

std::vector<wire::member> engine::roster_for_welcome() const {
  std::vector<wire::member> out;
  asio::error_code ec;
  if (own_id_) out.push_back({own_id_, 0, acceptor_.local_endpoint(ec).port(), own_name_});
  for (auto& p : roster_) out.push_back({p.id, p.ipv4, p.port, p.name});
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });  // arrival order
  return out;
}

std::vector<asio::ip::udp::endpoint> engine::lan_targets() const {
  std::vector<asio::ip::udp::endpoint> out;
  if (opts_.loopback_only) {
    out.emplace_back(asio::ip::address_v4(0x7FFFFFFF), opts_.discovery_port);  // 127.255.255.255
    return out;
  }
  for (auto& a : broadcast_addresses()) out.emplace_back(a, opts_.discovery_port);
  return out;
}

// Addresses in the roster are as the host sees them: "0" is the host itself, and a loopback
// address is a player on the host's machine, which others reach at the host's address.
std::uint32_t engine::substitute_address(std::uint32_t ipv4) const {
  std::uint32_t host = host_link_ ? host_link_->remote_ipv4() : 0;
  if (ipv4 == 0) return host;
  if ((ipv4 >> 24) == 127 && host != 0 && (host >> 24) != 127) return host;
  return ipv4;
}

}  // namespace zv::net
