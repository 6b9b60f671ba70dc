#include "platform/net/discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace zv::net {

namespace {
using namespace std::chrono_literals;
// With nobody answering, a search ends after this first wait (or an eighth of its time, if
// longer: whoever asks for a long search can wait for a host too busy to answer at once); the
// probe is repeated inside it in case one datagram is lost.
constexpr auto first_wait = 250ms;
constexpr int unanswered_share = 8;
constexpr auto probe_gap = 80ms;
constexpr int probe_count = 3;

struct directory {
  std::mutex lock;
  std::map<guid, asio::ip::tcp::endpoint> rooms;
};
directory& rooms_seen() {
  static directory d;
  return d;
}

answer_limits::place place_of(const asio::ip::udp::endpoint& e) {
  return {e.address().to_v4().to_uint(), e.port()};
}
}  // namespace

std::vector<asio::ip::address_v4> broadcast_addresses() {
  std::vector<asio::ip::address_v4> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (auto* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_BROADCAST) || !(i->ifa_flags & IFF_UP) || !i->ifa_broadaddr)
        continue;
      auto* b = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr);
      asio::ip::address_v4 a(ntohl(b->sin_addr.s_addr));
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    freeifaddrs(list);
  }
  out.push_back(asio::ip::address_v4(0x7FFFFFFF));  // 127.255.255.255
  return out;
}

void remember_room(const guid& instance, const asio::ip::tcp::endpoint& host) {
  auto& d = rooms_seen();
  std::lock_guard guard(d.lock);
  d.rooms[instance] = host;
}

std::optional<asio::ip::tcp::endpoint> remembered_room(const guid& instance) {
  auto& d = rooms_seen();
  std::lock_guard guard(d.lock);
  auto it = d.rooms.find(instance);
  if (it == d.rooms.end()) return std::nullopt;
  return it->second;
}

responder::responder(asio::io_context& io, std::uint16_t port, const site_key& key,
                     describer describe)
    : socket_(io), port_(port), key_(sealed::discovery_key(key)), describe_(std::move(describe)) {
  asio::error_code ec;
  socket_.open(asio::ip::udp::v4(), ec);
  socket_.set_option(asio::socket_base::reuse_address(true), ec);
  socket_.set_option(asio::socket_base::broadcast(true), ec);  // to repeat machine probes
  // A crowd's probes come at once, while the host is busy admitting the crowd: room for them.
  socket_.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
  socket_.bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) socket_.close(ec);  // the room still works, but cannot be found by search
}

void responder::start() {
  if (socket_.is_open()) receive();
}

void responder::stop() {
  open_ = false;
  asio::error_code ec;
  socket_.close(ec);
}

void responder::receive() {
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       if (!self->open_ || ec == asio::error::operation_aborted) return;
                       self->drain();
                     });
}

// Every datagram waiting, a turn's worth at a time: a flood of probes costs a system call and a
// lookup each, and never keeps the thread from the room's links for long.
void responder::drain() {
  constexpr int per_turn = 64;
  for (int i = 0; i < per_turn && open_; ++i) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    auto n = ::recvfrom(socket_.native_handle(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return receive();  // nothing more now (or an error the next wait reports again)
    if (from.sin_family != AF_INET) continue;
    from_ = {asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port)};
    on_datagram(std::span(buffer_.data(), static_cast<std::size_t>(n)));
  }
  if (open_) asio::post(socket_.get_executor(), [self = shared_from_this()] { self->drain(); });
}

void responder::on_datagram(std::span<const std::uint8_t> bytes) {
  // Only probes are answered: our own answers and anything else are ignored.
  auto kind = sealed::kind_of(bytes);
  if (!kind || *kind == wire::datagram_kind::answer) return;
  auto to = from_;
  std::optional<sealed::relayed> relayed;
  if (*kind == wire::datagram_kind::relayed) {
    // Only this machine's own rooms relay, so nobody elsewhere can aim our answers at a third
    // party.
    if (!from_.address().is_loopback() || !(relayed = sealed::unwrap(bytes))) return;
    to = {asio::ip::address_v4(relayed->reply_ipv4), relayed->reply_port};
    if (to == last_relayed_) return;  // we repeated it ourselves and have answered it already
    bytes = relayed->probe;
  }
  auto nonce = sealed::nonce_of(bytes);
  if (!nonce || limits_.spent(*nonce)) return;  // a replay of a probe answered already
  const auto now = answer_limits::clock::now();
  if (*kind == wire::datagram_kind::machine_probe && limits_.send_to(place_of(from_), now))
    relay(bytes);
  auto probe = sealed::open_probe(key_, bytes, sealed::now_seconds());
  if (!probe) return;  // another site's, a stale one, or a forgery
  auto answer = describe_(probe->used);
  bool asked = probe->probe.application == answer.application &&
               (probe->probe.instance.is_null() || probe->probe.instance == answer.instance);
  if (!asked) return;
  answer.time = sealed::now_seconds();
  if (!limits_.answer(probe->used, probe->probe.time, answer.time, place_of(to), now)) return;
  auto out =
      std::make_shared<std::vector<std::uint8_t>>(sealed::seal_answer(key_, answer, probe->used));
  socket_.async_send_to(asio::buffer(*out), to, [out](const asio::error_code&, std::size_t) {});
}

// Repeated whether or not it opens with our key: the other rooms here may be of another site.
void responder::relay(std::span<const std::uint8_t> machine_probe) {
  last_relayed_ = from_;
  auto out = std::make_shared<std::vector<std::uint8_t>>(
      sealed::relay(machine_probe, from_.address().to_v4().to_uint(), from_.port()));
  if (out->size() > wire::max_datagram) return;
  asio::ip::udp::endpoint loopback(asio::ip::address_v4(0x7FFFFFFF), port_);  // 127.255.255.255
  socket_.async_send_to(asio::buffer(*out), loopback,
                        [out](const asio::error_code&, std::size_t) {});
}

searcher::searcher(asio::io_context& io) : socket_(io), end_timer_(io), probe_timer_(io) {}

void searcher::start(params p, done_handler done) {
  params_ = std::move(p);
  done_ = std::move(done);
  key_ = sealed::discovery_key(params_.key);
  // One probe, and so one nonce, for the whole search: its repetitions are answered alike.
  probe_ =
      sealed::seal_probe(key_, params_.probe_kind,
                         {sealed::now_seconds(), params_.application, params_.instance}, nonce_);
  started_ = std::chrono::steady_clock::now();
  running_ = true;
  asio::error_code ec;
  socket_.open(asio::ip::udp::v4(), ec);
  socket_.set_option(asio::socket_base::broadcast(true), ec);
  socket_.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) return finish();
  receive();
  const auto unanswered =
      std::max<std::chrono::milliseconds>(first_wait, params_.timeout / unanswered_share);
  arm(started_ + std::min(unanswered, params_.timeout));
  probe();
}

void searcher::cancel() {
  running_ = false;
  done_ = nullptr;
  asio::error_code ec;
  end_timer_.cancel();
  probe_timer_.cancel();
  socket_.close(ec);
}

void searcher::probe() {
  if (!running_) return;
  for (auto& target : params_.targets)
    socket_.async_send_to(asio::buffer(probe_), target,
                          [self = shared_from_this()](const asio::error_code&, std::size_t) {});
  if (++probes_sent_ >= probe_count) return;
  probe_timer_.expires_after(probe_gap);
  probe_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->probe();
  });
}

void searcher::receive() {
  socket_.async_receive_from(
      asio::buffer(buffer_), from_,
      [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
        if (!self->running_ || ec == asio::error::operation_aborted) return;
        if (!ec && self->from_.address().is_v4()) {
          auto a = sealed::open_answer(self->key_, std::span(self->buffer_.data(), n), self->nonce_,
                                       sealed::now_seconds());
          if (a) self->take(*a);
          if (!self->running_) return;
        }
        self->receive();
      });
}

// An answer that opened: bound to our probe, so from a room of our site, sent just now.
void searcher::take(const wire::answer& a) {
  bool ours = a.application == params_.application &&
              (params_.instance.is_null() || a.instance == params_.instance);
  bool open = a.max_players == 0 || a.players < a.max_players;
  if (!ours || (!open && params_.instance.is_null())) return;
  asio::ip::tcp::endpoint host{from_.address(), a.port};
  // A host looking for other hosts of its own room keeps each host once; everyone else each room
  // once.
  bool seen = std::any_of(found_.begin(), found_.end(), [&](const found_room& r) {
    return r.info.instance == a.instance && (!params_.every_host || r.host == host);
  });
  if (!seen && found_.size() < max_rooms) {
    found_room r{{a.instance, a.room_name, a.players, a.max_players}, host, a.host, a.proof};
    if (!params_.every_host) remember_room(r.info.instance, r.host);
    found_.push_back(std::move(r));
  }
  if (!params_.instance.is_null() && !params_.every_host) return finish();  // the one room asked
  arm(std::chrono::steady_clock::now() + params_.quiet);
}

void searcher::arm(std::chrono::steady_clock::time_point when) {
  end_timer_.expires_at(std::min(when, started_ + params_.timeout));
  end_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->finish();
  });
}

void searcher::finish() {
  if (!running_) return;
  auto done = std::move(done_);
  auto found = std::move(found_);
  cancel();
  if (done) done(std::move(found));
}

}  // namespace zv::net
