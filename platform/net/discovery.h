#pragma once
// Finding rooms: the host's responder on the discovery port and the searcher's probe. Runs on the
// engine's I/O thread. Also the process-wide directory of rooms that searches have seen.
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/answer_limits.h"
#include "platform/net/sealed.h"
#include "platform/net/session.h"
#include "platform/net/wire.h"

namespace zv::net {

struct found_room {
  room_info info;
  asio::ip::tcp::endpoint host;
  std::uint32_t host_player = 0;  // as the answer says
  wire::proof_bytes proof{};      // the answer's proof that its host holds the room's secret
};

// Every IPv4 broadcast address of the machine's interfaces, then 127.255.255.255 for loopback.
std::vector<asio::ip::address_v4> broadcast_addresses();

// Rooms seen by any search of this process, so that a session object can join a room that
// another one found.
void remember_room(const guid& instance, const asio::ip::tcp::endpoint& host);
std::optional<asio::ip::tcp::endpoint> remembered_room(const guid& instance);

// Answers the probes of its own site (sealed.h) for one hosted room. Several responders, in one
// process or several, share the port: each binds it with SO_REUSEADDR and answers by unicast to
// the searcher's own port. A broadcast probe reaches them all; a probe sent to this one machine
// reaches only one of them, which repeats it on the loopback for the others, whatever their site.
// What a flood of probes can make it send is bounded (answer_limits.h), and what it can make it
// do is little: a probe answered as often as it may be is dropped before it is opened.
class responder : public std::enable_shared_from_this<responder> {
 public:
  // describe() gives the answer to a probe of that nonce as it stands now (application,
  // instance, port, counts, name, and the host's proof for that probe).
  using describer = std::function<wire::answer(const sealed::nonce& probe)>;
  responder(asio::io_context& io, std::uint16_t port, const site_key& key, describer describe);
  void start();
  void stop();

 private:
  void receive();
  void drain();
  void on_datagram(std::span<const std::uint8_t> bytes);
  void relay(std::span<const std::uint8_t> machine_probe);
  asio::ip::udp::socket socket_;
  answer_limits limits_;
  std::uint16_t port_;
  subkey key_;
  describer describe_;
  std::array<std::uint8_t, 2048> buffer_{};
  asio::ip::udp::endpoint from_;
  asio::ip::udp::endpoint last_relayed_;  // the searcher of the probe we repeated last
  bool open_ = true;
};

// One search: probes every target, gathers the answers that open with its site's key until they
// stop coming, at most max_rooms of them.
class searcher : public std::enable_shared_from_this<searcher> {
 public:
  static constexpr std::size_t max_rooms = 256;
  struct params {
    site_key key;
    guid application;
    guid instance;  // null: every room that accepts new players; else only that room, even full
    std::vector<asio::ip::udp::endpoint> targets;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds quiet;
    wire::datagram_kind probe_kind =
        wire::datagram_kind::probe;  // machine_probe: targets are hosts
    // Every host that answers for the instance, until answers stop, and not remembered: a host
    // looking for other hosts of its own room.
    bool every_host = false;
  };
  using done_handler = std::function<void(std::vector<found_room>)>;

  explicit searcher(asio::io_context& io);
  void start(params p, done_handler done);
  void cancel();                                               // ends without calling done
  const sealed::nonce& probe_nonce() const { return nonce_; }  // once started

 private:
  void probe();
  void receive();
  void arm(std::chrono::steady_clock::time_point when);
  void finish();
  void take(const wire::answer& a);

  asio::ip::udp::socket socket_;
  asio::steady_timer end_timer_;
  asio::steady_timer probe_timer_;
  params params_;
  done_handler done_;
  subkey key_{};
  sealed::nonce nonce_{};  // of our probe: the answers are bound to it
  std::vector<std::uint8_t> probe_;
  int probes_sent_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::vector<found_room> found_;
  std::array<std::uint8_t, 2048> buffer_{};
  asio::ip::udp::endpoint from_;
  bool running_ = false;
};

}  // namespace zv::net
