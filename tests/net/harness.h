#pragma once
// A session driven from the test's thread, as an owner would drive it: events are taken with
// poll() whenever the wake-up says so, and kept for the test to look at.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/net/session.h"
#include "platform/net/wire.h"

namespace zv::net::testing {

inline const guid test_app = *guid::parse("{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}");

// Short times, and a discovery port of the test's own, so that tests can run side by side.
options quick_options();

// Where a test's rooms live: the provider, its options, and the answer its address question
// gets (nullopt for a provider that asks nothing).
struct venue {
  guid provider = lan_provider_id;
  options opts = quick_options();
  std::optional<std::string> address;
};

class member {
 public:
  explicit member(const options& opts = quick_options(), const guid& provider = lan_provider_id);
  explicit member(const venue& where);
  ~member();

  // The address question answered as the venue says.
  address_prompt answer() const;
  // Rooms of the test's application, the address question answered as the venue says.
  search_result search(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

  // Creates a room and a player in it; returns the player id.
  std::uint32_t host(const std::string& room, const std::string& player, std::uint32_t max = 0);
  open_result join(const guid& instance);
  std::uint32_t join_as(const guid& instance, const std::string& player);
  std::uint32_t add_player(const std::string& name);
  void send_text(std::uint32_t to, const std::string& text);

  // Takes events until cond holds over everything seen, or the deadline passes.
  bool wait(const std::function<bool(const std::vector<event>&)>& cond, int ms = 5000);
  bool wait_message(std::uint32_t from, const std::string& text, int ms = 5000);
  bool wait_event(event::type what, std::uint32_t player, int ms = 5000);
  std::vector<std::string> texts_from(std::uint32_t from);
  std::size_t count(event::type what, std::uint32_t player);

  session& s() { return *session_; }
  std::vector<event> seen;

 private:
  void drain();
  std::optional<std::string> address_;
  std::unique_ptr<session> session_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool pending_ = false;
};

std::string text_of(const event& e);

guid instance_of(member& m);
// The host's TCP endpoint, as a search with these options sees it.
asio::ip::tcp::endpoint host_endpoint(member& h, const options& o = quick_options());
// The join hello a raw client sends to the room that h hosts.
wire::hello join_hello(member& h);

}  // namespace zv::net::testing
