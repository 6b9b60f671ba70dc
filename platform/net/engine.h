#pragma once
// The session object behind zv::net::session: an I/O thread of its own, and the room's
// membership state machine, which only that thread touches.
#include <asio.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/link.h"
#include "platform/net/session.h"

namespace zv::net {

class engine final : public session {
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

 private:
  enum class state { idle, joining, member, host, migrating };
  struct peer {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    std::shared_ptr<link> conn;          // the link that carries this player's data
    std::vector<std::uint8_t> backlog;   // frames sent before that link was up
    bool connecting = false;             // we are opening the link to it
    bool departing = false;              // the host removed it; its link is read to the end
  };

  // Owner side (any thread, under owner_lock_).
  void push(event e);
  void wake();
  template <class T>
  void fulfil(std::promise<T>& p, T value);
  void publish_room();
  void publish_routes();

  // Engine thread.
  void run_here(std::function<void()> work);
  void do_search(std::shared_ptr<std::promise<search_result>> p, guid application,
                 std::chrono::milliseconds timeout, std::optional<std::string> address);
  void search_for_room();
  void connect_to_host(asio::ip::tcp::endpoint ep, bool searched);
  bool join_searched_ = false;  // the host being joined came from a search just made
  void join_failed(status code);
  void connect(const asio::ip::tcp::endpoint& ep,
               std::function<void(const asio::error_code&, asio::ip::tcp::socket)> done);
  void start_responder();
  bool open_acceptor();
  void accept();
  std::shared_ptr<link> adopt(asio::ip::tcp::socket s, int role);
  void on_frame(link& l, wire::frame& f);
  void on_lost(link& l);
  void on_hello(link& l, wire::hello& h);
  void on_welcome(link& l, wire::welcome& w);
  void on_host_frame(link& l, wire::frame& f);
  void on_member_frame(link& l, wire::frame& f);
  void on_player_created(wire::player_created& c);
  void on_player_added(wire::player_added& a);
  void on_host_changed(link& l, wire::host_changed& h);
  std::uint32_t host_create_player(link* requester, const std::string& name);
  void host_remove(std::uint32_t id, bool tell_it);
  void forget(link& l);
  void connect_to_peer(std::uint32_t id, std::uint64_t token, int attempt = 1);
  void attach(peer& p, std::shared_ptr<link> l);
  void deliver(peer& p, std::span<const std::uint8_t> payload);
  void remove_peer(std::uint32_t id, bool announce_event);
  void host_lost();
  void elect();
  void become_host();
  wire::host_changed host_announcement() const;
  void lose_session();
  void leave_room();
  void leave_when_flushed();
  void give_up_on_link(std::uint32_t id);
  void on_mesh_leave(link& l);
  void drop(link& l);
  peer* find_peer(std::uint32_t id);
  std::uint32_t player_count() const;
  bool full() const;
  std::vector<wire::member> roster_for_welcome() const;
  std::vector<asio::ip::udp::endpoint> lan_targets() const;
  std::uint32_t substitute_address(std::uint32_t ipv4) const;
  wire::hello make_hello(wire::hello_kind kind) const;
  link::timing join_timing() const;

  const bool ask_address_;
  const options opts_;

  mutable std::mutex owner_lock_;
  std::deque<event> events_;
  std::shared_ptr<const std::function<void()>> wake_;  // shared: no copy of the callable per event
  std::vector<player_info> owner_roster_;
  std::optional<room_info> owner_room_;
  std::uint32_t owner_own_ = 0;
  std::uint32_t owner_host_ = 0;

  // The owner's fast way out: where each player's data goes, so that send() can write to an idle
  // link at once. Rebuilt by the engine thread whenever the roster or a link changes.
  struct route {
    std::uint32_t id = 0;
    std::shared_ptr<link> conn;  // null with ready: the player is leaving, its data is dropped
    bool ready = false;          // false: the engine thread must handle it (link not up yet)
  };
  mutable std::mutex route_lock_;
  std::vector<route> routes_;
  bool routes_open_ = false;       // a local player exists
  std::size_t posted_sends_ = 0;   // sends handed to the engine thread and not yet delivered
  std::vector<std::uint8_t> scratch_;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer migration_timer_;
  asio::steady_timer drain_timer_;
  asio::steady_timer leave_timer_;  // bounds how long a leave waits for links still opening

  // Everything below belongs to the engine thread.
  state state_ = state::idle;
  std::uint64_t generation_ = 0;  // bumped when a room is left: late completions see the change
  guid application_;
  guid instance_;
  std::string room_name_;
  std::uint32_t max_players_ = 0;
  std::uint8_t flags_ = 0;
  std::uint32_t epoch_ = 0;
  std::uint32_t next_counter_ = 1;
  std::uint32_t own_id_ = 0;
  std::string own_name_;
  std::uint32_t host_player_ = 0;
  std::uint32_t candidate_ = 0;  // migrating: the player expected to take over
  std::shared_ptr<link> host_link_;
  std::vector<peer> roster_;  // the remote players in order of arrival
  std::vector<std::shared_ptr<link>> links_;  // every link of the room
  std::map<std::uint32_t, std::uint64_t> expected_tokens_;
  std::map<link*, std::vector<std::vector<std::uint8_t>>> held_;  // data from links not yet verified
  std::map<link*, std::uint64_t> held_tokens_;
  std::shared_ptr<std::promise<open_result>> joining_;
  std::shared_ptr<std::promise<player_result>> creating_;
  std::shared_ptr<std::promise<void>> leaving_done_;  // close() waits for links still opening
  std::shared_ptr<responder> responder_;
  std::vector<asio::ip::udp::endpoint> last_targets_;
  wire::datagram_kind last_probe_kind_ = wire::datagram_kind::probe;
  std::vector<std::weak_ptr<link>> leaving_;  // links still flushing after a leave

  std::thread thread_;
};

}  // namespace zv::net
