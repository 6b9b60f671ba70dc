#pragma once
// A session's signs of life, apart from the room's records and from the session's lock. Beats
// travel on a connection of their own, one per process and list of servers, which carries nothing
// else: neither the records queued before a beat in the client, nor the server's work of fanning
// out a burst of records from the same connection, nor a session busy with its room makes a
// beat late. The watchers read everybody's beats from that connection too.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/nats/connection.h"
#include "platform/nats/names.h"
#include "platform/nats/records.h"

namespace zv::net::nats {

using steady = std::chrono::steady_clock;

class signs_of_life {
 public:
  struct heard {
    std::uint32_t player = 0;
    std::uint64_t count = 0;
  };

  signs_of_life(std::chrono::milliseconds interval, nonce_source& nonces)
      : interval_(interval), nonces_(nonces) {}

  // Beats as player `own` of the room from now on (the first at once).
  void start(std::shared_ptr<connection> line, const room_names& room, std::uint32_t own);
  // No more beats and no more listening; what was sent and heard is forgotten.
  void stop();
  // Watchers read everybody's beats; listening begins with nothing heard.
  void listen(bool on);
  bool listening() const;

  // Sends our beat when it is due and hands over the others' beats that have arrived; our own,
  // back from the server, tell how late the server is (echoed()).
  std::vector<heard> step(steady::time_point now);
  // One more beat now, unless one sent after `after` is still on its way back.
  void ask(steady::time_point now, steady::time_point after);
  // When the latest of our beats that has come back was sent.
  steady::time_point echoed() const;

 private:
  void send(steady::time_point now);  // under lock_

  const std::chrono::milliseconds interval_;
  nonce_source& nonces_;
  mutable std::mutex lock_;
  std::shared_ptr<connection> line_;
  std::string subject_;
  seal_key key_{};
  std::uint32_t own_ = 0;
  std::uint64_t count_ = 0;
  steady::time_point next_{};
  std::deque<std::pair<std::uint64_t, steady::time_point>> sent_;  // ours, not yet back
  steady::time_point echoed_{};
  std::unique_ptr<connection::subscription> held_;
};

}  // namespace zv::net::nats
