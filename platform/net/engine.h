#pragma once
// The session object behind zv::net::session: the I/O around the membership core. One I/O thread
// runs the sockets, the timers and the core: a thread of its own, or one shared with other
// sessions of the process (io_pool.h); the owner's thread meets it only in owner_side (events,
// the room's snapshot, queued sends) and in posted steps.
#include <asio.hpp>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/net/discovery.h"
#include "platform/net/io_pool.h"
#include "platform/net/link.h"
#include "platform/net/membership.h"
#include "platform/net/owner_side.h"
#include "platform/net/session.h"
#include "platform/net/tls.h"

namespace zv::net {

class engine final : public session, io_pool::turn_end {
 public:
  engine(bool ask_address, const options& opts);
  ~engine() override;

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
  std::uint32_t host() const override;

  // For tests: the read buffers' room, summed over the open links; asked of the I/O thread.
  std::size_t read_buffer_bytes();

 private:
  struct timer_slot {
    std::unique_ptr<asio::steady_timer> timer;
    std::uint64_t serial = 0;  // a wait that fires after a newer arm or a disarm is stale
  };

  // A handler for the I/O thread that does nothing once this session has gone: a shared thread
  // outlives its sessions, and their late completions find nothing left to do.
  template <typename F>
  auto guarded(F f) {
    return [alive = std::weak_ptr<void>(alive_), f = std::move(f)](auto&&... args) mutable {
      if (!alive.expired()) f(std::forward<decltype(args)>(args)...);
    };
  }
  void shut_down();  // on the I/O thread, last: closes everything this session holds there

  // Carrying out the core's actions (engine thread).
  void carry_out();
  void hand_over_soon();
  void turn_ended() override;
  void flush_events();
  void add_event(event::type what, std::uint32_t player, std::span<const std::uint8_t> bytes,
                 link_id from);
  void run(act::send& a);
  void run(act::send_data& a);
  void run(act::send_encoded& a);
  void run(act::dial& a);
  void run(act::close& a);
  void run(act::watch& a);
  void run(act::arm& a);
  void run(act::disarm& a);
  void run(act::emit& a);
  void run(act::message& a);
  void run(act::opened& a);
  void run(act::player_done& a);
  void run(act::find_room& a);
  void run(act::probe_room& a);
  void run(act::answer_search& a);
  void run(act::left& a);
  void run(act::changed& a);

  // Sockets and discovery (engine thread).
  void do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                 std::chrono::milliseconds timeout, std::optional<std::string> address);
  void take_sends();
  bool carry_sends(std::size_t budget);
  bool open_acceptor();
  void accept();
  // connecting: we opened it (the TLS client side).
  std::shared_ptr<link> adopt(link_id id, asio::ip::tcp::socket s, bool connecting);
  link* find(link_id id);
  void start_responder();
  std::vector<asio::ip::udp::endpoint> lan_targets() const;
  bool is_own(const asio::ip::tcp::endpoint& host);

  const bool ask_address_;
  const options opts_;
  const std::shared_ptr<tls_context> tls_;  // every link's; null only with options::plain_links
  owner_side owner_;

  const std::shared_ptr<io_pool> pool_;  // the thread that runs this session, maybe shared
  asio::io_context& io_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);  // reset on the I/O thread as it goes
  asio::ip::tcp::acceptor acceptor_;
  std::uint64_t acceptor_serial_ = 0;  // late accepts of an acceptor closed since are dropped
  asio::steady_timer drain_timer_;
  // The links' writes at the end of a turn (a line to everybody: one post for all of them).
  const std::shared_ptr<turn_writes> writes_;

  // Everything below belongs to the engine thread.
  membership core_;
  std::unordered_map<link_id, std::shared_ptr<link>> links_;
  link_id next_accepted_ = 1;
  std::map<timer, timer_slot> timers_;
  bool turn_end_asked_ = false;  // the events gathered go to the owner at the end of this turn
  owner_side::wakeup waking_;    // and then the owner is woken
  send_batch sending_;           // the owner's sends being carried out
  std::vector<std::uint8_t> encoded_;  // a data frame for the links of one send
  std::size_t sending_next_ = 0;       // the first item of sending_ not carried out yet
  std::size_t sending_at_ = 0;         // and where its bytes start
  std::shared_ptr<std::promise<open_result>> opening_;
  std::shared_ptr<std::promise<player_result>> creating_;
  std::vector<std::shared_ptr<std::promise<void>>> closing_;  // close() calls waiting for the leave
  std::shared_ptr<responder> responder_;
  std::vector<asio::ip::udp::endpoint> last_targets_;
  wire::datagram_kind last_probe_kind_ = wire::datagram_kind::probe;
  std::vector<std::weak_ptr<link>> leaving_;  // links still flushing after a leave
};

}  // namespace zv::net
