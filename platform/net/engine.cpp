#include "platform/net/engine.h"

#include <sodium.h>

#include <algorithm>
#include <random>

namespace zv::net {

namespace {
using namespace std::chrono_literals;

constexpr auto leave_drain_limit =
    1000ms;  // a destroyed session waits this long for its last bytes
constexpr std::size_t send_slice = 256 * 1024;  // bytes of the owner's sends taken in one turn

std::uint64_t random_token() {
  // One source per thread: opening one costs 12 µs, a host's tokens for one newcomer in a room
  // of 50 took 0.3 ms that way; a draw costs 0.13 µs.
  thread_local std::random_device source;
  std::uint64_t t = 0;
  while (t == 0) t = (std::uint64_t{source()} << 32) | source();
  return t;
}

membership::config core_config(const options& o) {
  return {o.connect_timeout, o.keepalive_timeout, random_token,
          [](std::span<std::uint8_t> out) { randombytes_buf(out.data(), out.size()); }};
}
}  // namespace

engine::engine(bool ask_address, const options& opts)
    : ask_address_(ask_address),
      opts_(opts),
      tls_(opts.plain_links ? nullptr : std::make_shared<tls_context>(opts.key, wire::version)),
      pool_(opts.io ? opts.io : std::make_shared<io_pool>()),
      io_(pool_->context()),
      acceptor_(io_),
      drain_timer_(io_),
      writes_(std::make_shared<turn_writes>(io_.get_executor())),
      core_(core_config(opts)) {
  // A link whose events the owner has taken down to the lower mark is read again (from poll()).
  owner_.on_resume([this](link_id id) {
    asio::post(io_, guarded([this, id] {
                 if (auto* l = find(id)) l->resume_reading();
               }));
  });
}

engine::~engine() {
  close();
  // Then give the links a moment to get their last bytes to the peers, who close their ends.
  auto deadline = std::chrono::steady_clock::now() + leave_drain_limit;
  // Shared with the I/O thread, which may still be inside set_value() when we return.
  auto gone = std::make_shared<std::promise<void>>();
  auto left = gone->get_future();
  asio::post(io_, [this, deadline, gone] {
    core_.leave_now();
    carry_out();
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, deadline, check, gone] {
      bool busy = std::any_of(leaving_.begin(), leaving_.end(), [](auto& w) {
        auto l = w.lock();
        return l && l->is_open();
      });
      if (!busy || std::chrono::steady_clock::now() > deadline) {
        auto* self = this;
        auto done = gone;
        *check = nullptr;  // breaks the self-reference, and with it this lambda's captures
        self->shut_down();
        done->set_value();
        return;
      }
      drain_timer_.expires_after(5ms);
      drain_timer_.async_wait([check](const asio::error_code&) {
        if (*check) (*check)();
      });
    };
    (*check)();
  });
  left.wait();
  // What is left belongs to the owner's thread alone; a pool of our own stops with pool_.
}

// The thread may go on for other sessions: nothing of ours may stay open or run on it.
void engine::shut_down() {
  alive_.reset();
  pool_->forget(this);
  asio::error_code ec;
  acceptor_.close(ec);
  drain_timer_.cancel();
  if (responder_) responder_->stop();
  responder_.reset();
  for (auto& [id, l] : links_) l->close();
  links_.clear();
  for (auto& w : leaving_)
    if (auto l = w.lock()) l->close();
  leaving_.clear();
  for (auto& [which, slot] : timers_) slot.timer->cancel();
  timers_.clear();
}

// ---- the owner's calls ------------------------------------------------------------------------

std::future<search_result> engine::search(const guid& application,
                                          std::chrono::milliseconds timeout,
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
  asio::post(io_, guarded([this, p, application, timeout, address] {
               do_search(p, application, timeout, address);
             }));
  return f;
}

std::future<open_result> engine::create_room(const create_room_params& params) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  asio::post(io_, guarded([this, p, params] {
               if (core_.state() != room_state::idle) {
                 p->set_value({status::bad_argument, {}});
                 return owner_.wake();
               }
               if (!open_acceptor()) {
                 p->set_value({status::connection_failed, {}});
                 return owner_.wake();
               }
               opening_ = p;
               asio::error_code ec;
               core_.create_room(params, guid::random(), acceptor_.local_endpoint(ec).port());
               carry_out();
             }));
  return f;
}

std::future<open_result> engine::join_room(const guid& application, const guid& instance) {
  auto p = std::make_shared<std::promise<open_result>>();
  auto f = p->get_future();
  asio::post(io_, guarded([this, p, application, instance] {
               if (core_.state() != room_state::idle) {
                 p->set_value({status::bad_argument, {}});
                 return owner_.wake();
               }
               if (!acceptor_.is_open() && !open_acceptor()) {
                 p->set_value({status::connection_failed, {}});
                 return owner_.wake();
               }
               opening_ = p;
               std::optional<membership::endpoint> remembered;
               if (auto ep = remembered_room(instance))
                 remembered = membership::endpoint{ep->address().to_v4().to_uint(), ep->port()};
               asio::error_code ec;
               core_.join_room(application, instance, acceptor_.local_endpoint(ec).port(),
                               remembered);
               carry_out();
             }));
  return f;
}

std::future<player_result> engine::create_player(const std::string& name) {
  auto p = std::make_shared<std::promise<player_result>>();
  auto f = p->get_future();
  asio::post(io_, guarded([this, p, name] {
               if (creating_) {  // one step at a time
                 p->set_value({status::bad_argument, 0});
                 return owner_.wake();
               }
               creating_ = p;
               core_.create_player(name);
               carry_out();
             }));
  return f;
}

std::vector<player_info> engine::players() const { return owner_.players(); }

// Every send goes through the I/O thread (a link's transport is the I/O thread's alone); the
// sends the owner makes in a row ride one hand-over.
void engine::send(std::uint32_t to, std::span<const std::uint8_t> data) {
  if (data.size() > wire::max_data) return;  // larger than a frame can carry: not sent
  if (owner_.queue_send(to, data)) asio::post(io_, guarded([this] { take_sends(); }));
}

// A slice at a time, so that a burst of sends never keeps the thread from reading its links and
// keeping them alive; the rest follows in another turn, in order.
void engine::take_sends() {
  const bool more = carry_sends(send_slice);
  writes_->write_due();  // the batch leaves now rather than after another turn of the queue
  if (more) asio::post(io_, guarded([this] { take_sends(); }));
}

// Carries out the owner's sends in order, about `budget` bytes of them; true when some remain.
bool engine::carry_sends(std::size_t budget) {
  while (budget > 0) {
    if (sending_next_ == sending_.items.size()) {
      owner_.take_sends(sending_);
      sending_next_ = 0;
      sending_at_ = 0;
      if (sending_.items.empty()) return false;
    }
    auto& item = sending_.items[sending_next_++];
    core_.send(item.to, std::span(sending_.bytes).subspan(sending_at_, item.size));
    sending_at_ += item.size;
    budget -= std::min(budget, item.size + 1);
    carry_out();  // while the bytes the actions point at are still here
  }
  return true;
}

void engine::close() {
  if (pool_->runs_here()) {
    carry_sends(SIZE_MAX);
    core_.leave_now();
    carry_out();
  } else {
    auto done = std::make_shared<std::promise<void>>();
    auto left = done->get_future();
    asio::post(io_, guarded([this, done] {
                 closing_.push_back(done);
                 carry_sends(SIZE_MAX);  // what was sent before close() goes first
                 core_.leave();
                 carry_out();
               }));
    left.wait();  // bounded by the connect timeout of the links still opening
  }
  owner_.forget_room();
}

std::optional<event> engine::poll() { return owner_.poll(); }
void engine::set_wakeup(std::function<void()> wake) { owner_.set_wakeup(std::move(wake)); }
std::optional<room_info> engine::room() const { return owner_.room(); }
std::uint32_t engine::own_player() const { return owner_.own(); }
std::uint32_t engine::host() const { return owner_.host(); }

// ---- the core's actions -----------------------------------------------------------------------

void engine::carry_out() {
  // An action never calls back into the core, so the list cannot grow while it is walked.
  auto& todo = core_.actions();
  for (auto& a : todo) std::visit([this](auto& x) { run(x); }, a);
  todo.clear();
  hand_over_soon();
}

// Events are gathered as they come and handed to the owner at the end of the I/O thread's turn
// (every frame of a read, every link that was ready together), under one lock, and the owner is
// woken after that if its queue was empty: a burst costs it one wake-up however it is cut, and
// the sessions sharing the thread all hand over before any of them wakes its owner.
void engine::hand_over_soon() {
  if (turn_end_asked_ || !owner_.gathering()) return;
  turn_end_asked_ = true;
  pool_->after_turn(this);
}

// Told twice: at the turn's end, to hand over, and then, if the owner is to be woken, once every
// session of the thread has handed over.
void engine::turn_ended() {
  if (auto w = std::exchange(waking_, nullptr)) {
    turn_end_asked_ = false;
    return owner_side::wake_with(w);
  }
  waking_ = owner_.hand_over();
  if (waking_)
    pool_->after_turn(this);
  else
    turn_end_asked_ = false;
}

// At once: the owner sees what happened before a step ended, or before close() returns.
void engine::flush_events() { owner_side::wake_with(owner_.hand_over()); }

// A link whose events wait untaken up to the bound is not read any further, so that a member who
// floods is held back by TCP rather than by our memory.
void engine::add_event(event::type what, std::uint32_t player, std::span<const std::uint8_t> bytes,
                       link_id from) {
  if (owner_.add(what, player, bytes, from))
    if (auto* l = find(from)) l->pause_reading();
}

link* engine::find(link_id id) {
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : it->second.get();
}

void engine::run(act::send& a) {
  if (auto* l = find(a.link)) l->send(a.frame);
}

void engine::run(act::send_data& a) {
  encoded_.clear();
  wire::encode_data(a.payload, encoded_);
  for (auto id : a.links)
    if (auto* l = find(id)) l->send_encoded(encoded_);
}

void engine::run(act::send_encoded& a) {
  if (auto* l = find(a.link)) l->send_encoded(a.frames);
}

void engine::run(act::dial& a) {
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  if (opts_.local_ipv4 != 0) {
    asio::error_code ec;
    socket->open(asio::ip::tcp::v4(), ec);
    if (!ec) socket->bind({asio::ip::address_v4(opts_.local_ipv4), 0}, ec);
    if (ec) {
      // Told from a turn of its own, as a failed connect is: we are inside carry_out().
      asio::post(io_, guarded([this, id = a.link] {
                   core_.dialed(id, false, 0);
                   carry_out();
                 }));
      return;
    }
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, opts_.connect_timeout);
  timer->async_wait([socket](const asio::error_code& ec) {
    asio::error_code ignored;
    if (!ec) socket->close(ignored);
  });
  asio::ip::tcp::endpoint ep(asio::ip::address_v4(a.ipv4), a.port);
  socket->async_connect(ep, guarded([this, socket, timer, id = a.link](const asio::error_code& ec) {
                          timer->cancel();
                          // A connection is dialled once its TLS handshake is over: one lost
                          // before is a failed dial (core_.lost()), and what we say to that
                          // player waits meanwhile rather than going down with it.
                          if (ec)
                            core_.dialed(id, false, 0);
                          else
                            adopt(id, std::move(*socket), true);
                          carry_out();
                        }));
}

void engine::run(act::close& a) {
  auto it = links_.find(a.link);
  if (it == links_.end()) return;
  auto l = std::move(it->second);
  links_.erase(it);
  if (a.flush) {
    l->finish();
    std::erase_if(leaving_, [](auto& w) { return w.expired(); });
    leaving_.push_back(l);
  } else {
    l->close();
  }
}

void engine::run(act::watch& a) {
  if (auto* l = find(a.link)) l->watch(a.how);
}

void engine::run(act::arm& a) {
  auto& slot = timers_[a.which];
  if (!slot.timer) slot.timer = std::make_unique<asio::steady_timer>(io_);
  auto serial = ++slot.serial;
  slot.timer->expires_after(a.after);
  slot.timer->async_wait(guarded([this, which = a.which, serial](const asio::error_code& ec) {
    auto it = timers_.find(which);
    if (ec || it == timers_.end() || it->second.serial != serial) return;
    timers_.erase(it);
    core_.fired(which);
    carry_out();
  }));
}

void engine::run(act::disarm& a) {
  auto it = timers_.find(a.which);
  if (it == timers_.end()) return;
  it->second.timer->cancel();
  timers_.erase(it);
}

void engine::run(act::emit& a) {
  auto& e = a.what;
  if (e.what == event::type::message)
    add_event(e.what, e.player, e.data, a.from);
  else
    add_event(e.what, e.player,
              {reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size()}, a.from);
}

void engine::run(act::message& a) { add_event(event::type::message, a.player, a.data, a.from); }

void engine::run(act::opened& a) {
  flush_events();  // whatever happened before the step ended is seen first
  if (a.result.code == status::ok) owner_.opened(a.result.players);
  if (auto p = std::move(opening_)) p->set_value(std::move(a.result));
  owner_.wake();
}

void engine::run(act::player_done& a) {
  flush_events();
  if (auto p = std::move(creating_)) p->set_value(a.result);
  owner_.wake();
}

void engine::run(act::find_room&) {
  auto s = std::make_shared<searcher>(io_);
  auto kind = last_targets_.empty() ? wire::datagram_kind::probe : last_probe_kind_;
  auto targets = last_targets_.empty() ? lan_targets() : last_targets_;
  s->start({opts_.key, core_.application(), core_.instance(), std::move(targets),
            opts_.search_timeout, opts_.search_quiet, kind},
           guarded([this](std::vector<found_room> found) {
             std::optional<membership::endpoint> host;
             if (!found.empty())
               host = membership::endpoint{found.front().host.address().to_v4().to_uint(),
                                           found.front().host.port()};
             core_.found(host);
             carry_out();
           }));
}

std::size_t engine::read_buffer_bytes() {
  std::promise<std::size_t> total;
  asio::post(io_, [this, &total] {
    std::size_t sum = 0;
    for (auto& [id, l] : links_) sum += l->read_capacity();
    total.set_value(sum);
  });
  return total.get_future().get();
}

// Other hosts of our room: every answer for it but our own responder's.
void engine::run(act::probe_room&) {
  auto s = std::make_shared<searcher>(io_);
  searcher::params p{opts_.key,     core_.application(),  core_.instance(),
                     lan_targets(), opts_.search_timeout, opts_.search_quiet};
  p.every_host = true;
  // The searcher calls its handler from itself, so it is there to ask for its probe's nonce.
  s->start(std::move(p), guarded([this, self = s.get()](std::vector<found_room> found) {
             std::vector<membership::host_answer> others;
             for (auto& f : found)
               if (f.host.address().is_v4() && !is_own(f.host))
                 others.push_back(
                     {{f.host.address().to_v4().to_uint(), f.host.port()}, f.host_player, f.proof});
             // In a turn of its own: a search that cannot start ends inside start(), while the
             // actions that asked for it are still being carried out.
             asio::post(io_, guarded([this, others, probe = self->probe_nonce()] {
                          core_.found_hosts(probe, others);
                          carry_out();
                        }));
           }));
}

// Our own listener: its port, at an address of this machine (one we can bind to).
bool engine::is_own(const asio::ip::tcp::endpoint& host) {
  asio::error_code ec;
  if (!acceptor_.is_open() || host.port() != acceptor_.local_endpoint(ec).port()) return false;
  asio::ip::udp::socket test(io_);
  test.open(asio::ip::udp::v4(), ec);
  if (!ec) test.bind({host.address(), 0}, ec);
  return !ec;
}

void engine::run(act::answer_search& a) {
  if (a.on) return start_responder();
  if (responder_) responder_->stop();
  responder_.reset();
}

void engine::run(act::left&) {
  flush_events();  // the room's last events come before close() returns, and none after
  asio::error_code ec;
  acceptor_.close(ec);
  ++acceptor_serial_;
  if (responder_) responder_->stop();
  responder_.reset();
  for (auto& [which, slot] : timers_) slot.timer->cancel();
  timers_.clear();
  for (auto& done : std::exchange(closing_, {})) done->set_value();
}

void engine::run(act::changed&) {
  owner_.publish(core_.room(), core_.own_player(), core_.host_player());
}

// ---- sockets and discovery --------------------------------------------------------------------

void engine::do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                       std::chrono::milliseconds timeout, std::optional<std::string> address) {
  if (timeout <= 0ms) timeout = opts_.search_timeout;
  auto start = [this, p, application, timeout](std::vector<asio::ip::udp::endpoint> targets,
                                               wire::datagram_kind kind) {
    last_targets_ = targets;
    last_probe_kind_ = kind;
    auto s = std::make_shared<searcher>(io_);
    s->start(
        {opts_.key, application, guid{}, std::move(targets), timeout, opts_.search_quiet, kind},
        guarded([this, p](std::vector<found_room> found) {
          search_result r;
          for (auto& f : found) r.rooms.push_back(std::move(f.info));
          p->set_value(std::move(r));
          owner_.wake();
        }));
  };
  if (!address || address->empty()) return start(lan_targets(), wire::datagram_kind::probe);
  // The address provider: one host, asked by unicast (every room on it answers).
  auto resolver = std::make_shared<asio::ip::udp::resolver>(io_);
  resolver->async_resolve(
      asio::ip::udp::v4(), *address, std::to_string(opts_.discovery_port),
      guarded([this, p, resolver, start](const asio::error_code& ec,
                                         asio::ip::udp::resolver::results_type results) {
        if (ec || results.empty()) {
          p->set_value({status::not_found, {}});
          return owner_.wake();
        }
        std::vector<asio::ip::udp::endpoint> targets;
        for (auto& r : results) targets.push_back(r.endpoint());
        start(std::move(targets), wire::datagram_kind::machine_probe);
      }));
}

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
  acceptor_.async_accept(guarded([this, serial = acceptor_serial_](const asio::error_code& ec,
                                                                   asio::ip::tcp::socket s) {
    if (ec == asio::error::operation_aborted || serial != acceptor_serial_ || !acceptor_.is_open())
      return;
    if (!ec) {
      auto id = next_accepted_++;
      auto l = adopt(id, std::move(s), false);
      core_.accepted(id, l->remote_ipv4());
      carry_out();
      return accept();
    }
    // Out of descriptors or the like: try again a little later instead of spinning.
    auto retry = std::make_shared<asio::steady_timer>(io_, 50ms);
    retry->async_wait(guarded([this, retry, serial](const asio::error_code&) {
      if (serial == acceptor_serial_ && acceptor_.is_open()) accept();
    }));
  }));
}

std::shared_ptr<link> engine::adopt(link_id id, asio::ip::tcp::socket s, bool connecting) {
  auto l = std::make_shared<link>(std::move(s), tls_, connecting, &pool_->watch(), writes_);
  links_[id] = l;
  l->start({guarded([this, id](link&, wire::frame& f) {
              core_.frame(id, f);
              carry_out();
            }),
            guarded([this, id](link&, std::span<const std::uint8_t> data) {
              core_.data(id, data);
              carry_out();
            }),
            guarded([this, id](link& l) {
              const bool refused = l.key_refused();
              links_.erase(id);
              if (refused)
                core_.key_refused(id);
              else
                core_.lost(id);
              carry_out();
            }),
            guarded([this, id, connecting](link& l) {
              if (connecting)
                core_.dialed(id, true, l.remote_ipv4(), l.binding());
              else
                core_.secured(id, l.binding());
              carry_out();
            })},
           {opts_.connect_timeout, opts_.keepalive_interval, opts_.keepalive_timeout});
  return l;
}

void engine::start_responder() {
  if (responder_) responder_->stop();
  responder_ = std::make_shared<responder>(io_, opts_.discovery_port, opts_.key,
                                           [this](const sealed::nonce& probe) {
                                             wire::answer d;
                                             d.application = core_.application();
                                             d.instance = core_.instance();
                                             d.host = core_.own_player();
                                             d.proof = core_.answer_proof(probe);
                                             asio::error_code ec;
                                             d.port = acceptor_.local_endpoint(ec).port();
                                             d.players = core_.player_count();
                                             if (auto r = core_.room()) {
                                               d.max_players = r->max_players;
                                               d.room_name = r->name;
                                             }
                                             return d;
                                           });
  responder_->start();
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

}  // namespace zv::net
