#pragma once
// The LAN session engine: rooms of an application on the local network, found by broadcast,
// joined over TCP, with players, guaranteed ordered delivery, keep-alive and host migration.
// The wire protocol is in docs/protocol.md.
//
// Threads: each session object does all its I/O on a thread of its own, or on one shared with
// other sessions of the process (options::io, io_pool.h). Whatever happens in the
// room is queued; the owner takes it with poll() on its own thread. The only call the engine
// makes into the owner from its thread is the wake-up callback, which says "poll me" (and also
// fires when a pending future becomes ready). The methods of a session are meant to be called
// from one owner thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/guid.h"
#include "platform/net/site_key.h"

namespace zv::net {

class io_pool;

enum class status {
  ok,
  user_cancel,        // the address prompt was cancelled
  not_found,          // no such room (or it no longer answers)
  room_full,          // the room has its maximum of players
  refused,            // the host refused (wrong application, bad version, ...)
  connection_failed,  // could not reach the host or the connection broke during the step
  timed_out,
  not_open,  // the step needs an open room
  bad_argument,
  key_differs,  // the host holds another site's key (or is a copy of another version)
};
const char* to_string(status s);

struct provider_info {
  guid id;
  std::string name;  // shown to the user
};

extern const guid lan_provider_id;  // broadcast search on every IPv4 interface, loopback included
extern const guid address_provider_id;  // asks for a host name or address to search
extern const guid server_provider_id;   // rooms on a message server (NATS), asked for its address

// Every provider, in a fixed order: the LAN provider, the address provider, the message server.
const std::vector<provider_info>& providers();

struct room_info {
  guid instance;
  std::string name;  // bytes as the creator gave them (Windows-1251 in this system)
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;  // 0: no limit
};

struct search_result {
  status code = status::ok;
  std::vector<room_info> rooms;  // every room of the application that accepts new players
};

struct player_info {
  std::uint32_t id = 0;  // never 0, unique in the room and never reused in it
  std::string name;      // may be empty
};

struct open_result {
  status code = status::ok;
  // The players present when the step completed, in a stable order (order of arrival).
  // Later changes arrive as events, none of them already counted here.
  std::vector<player_info> players;
};

struct player_result {
  status code = status::ok;
  std::uint32_t id = 0;
};

// Asked by the address provider when a search starts, on the caller's thread: the host name
// or address to search; "" searches the LAN; nullopt is a cancel (status::user_cancel). The
// message server provider asks the same question for its server ("" means this computer).
using address_prompt = std::function<std::optional<std::string>()>;

struct create_room_params {
  guid application;
  std::string name;  // at most 1023 bytes are kept
  std::uint32_t max_players = 0;
  bool migrate_host = true;
  bool keep_alive = true;
  // Asked by a provider that must know where to make the room (the message server's address),
  // unless the session already knows from a search; nullopt is a cancel (status::user_cancel).
  address_prompt ask;
};

struct event {
  enum class type {
    player_added,    // player, name: a remote player arrived
    player_removed,  // player, name: a remote player left or died
    message,         // player (the sender), data
    host_changed,    // player: the new host
    session_lost,    // the room is gone for this session; no more events follow
    // player, name: our side of a room that had split joined the side that went on, and the
    // own player is there again under this new id. Every player known before was removed
    // first; the room's players follow as player_added.
    rejoined,
  };
  type what = type::message;
  std::uint32_t player = 0;
  std::string name;
  std::vector<std::uint8_t> data;
};

// Tunables; the defaults are the product's. Tests shorten times or move the discovery port.
struct options {
  std::uint16_t discovery_port = 47651;
  std::chrono::milliseconds search_timeout{2000};  // the provider's default search time
  std::chrono::milliseconds search_quiet{150};     // a search ends this long after the last answer
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds keepalive_interval{1000};
  std::chrono::milliseconds keepalive_timeout{4000};
  // A LAN search broadcasts on loopback alone: tests on one machine keep their datagrams off
  // the real network.
  bool loopback_only = false;
  // The site's key (site_key.h): only sessions given the same key find and join each other's
  // rooms. Without one, the key of the empty entry password.
  site_key key = open_site_key();
  // Links without TLS: set only by benchmarks, to measure the same room without encryption; the
  // program never sets it. Such a session cannot talk to one with TLS.
  bool plain_links = false;
  // The IPv4 address (host order) that this session's outgoing links start from; 0 leaves the
  // choice to the kernel. Set only by tools that run many sessions on one machine, so that each
  // comes from an address of its own (127.0.0.x), as members of a real LAN do.
  std::uint32_t local_ipv4 = 0;
  // The I/O thread this session runs on, shared with every other session given the same pool
  // (io_pool.h); none: a thread of the session's own. Set only by tools that hold many sessions
  // in one process; the message server's provider keeps its own threads.
  std::shared_ptr<io_pool> io;
};

// One connection through one provider: what the platform calls a session object. It can search,
// create or join one room, create the local player there, send, and leave; after close() it can
// search, create or join again.
class session {
 public:
  // Null for an unknown provider.
  static std::unique_ptr<session> create(const guid& provider, const options& opts = {});
  virtual ~session() = default;  // leaves the room, if any, and stops the I/O thread

  // Rooms of the application that accept new players. timeout 0 means the provider's default;
  // the search ends earlier once answers stop coming.
  virtual std::future<search_result> search(const guid& application,
                                            std::chrono::milliseconds timeout,
                                            const address_prompt& ask) = 0;

  // Creates a room and hosts it. No player exists yet.
  virtual std::future<open_result> create_room(const create_room_params& params) = 0;

  // Joins a room by its instance: one found by an earlier search of any session of this
  // process, else found by a fresh search for it. No player is created: until
  // create_player(), the others never see this session. A host too busy to take us now (a crowd
  // arriving at once) is asked again, for up to a minute, before the join fails.
  virtual std::future<open_result> join_room(const guid& application, const guid& instance) = 0;

  // Creates the local player in the open room; every other member gets player_added.
  virtual std::future<player_result> create_player(const std::string& name) = 0;

  // The remote players as the owner has seen them: those of the open_result plus every
  // player_added / player_removed already taken by poll(). (The wizard's player probe and the
  // session component read the roster here.)
  virtual std::vector<player_info> players() const = 0;

  // Guaranteed, ordered per sender. to == 0: every other player. A missing id: dropped.
  // Does nothing without a local player.
  virtual void send(std::uint32_t to, std::span<const std::uint8_t> data) = 0;

  // Leaves the room (the others get player_removed for the local player). Harmless when closed.
  virtual void close() = 0;

  virtual std::optional<event> poll() = 0;
  virtual void set_wakeup(std::function<void()> wake) = 0;

  virtual std::optional<room_info> room() const = 0;  // the open room
  virtual std::uint32_t own_player() const = 0;       // 0 while there is none
  virtual std::uint32_t host() const = 0;             // the host's player id, 0 if unknown
};

}  // namespace zv::net
