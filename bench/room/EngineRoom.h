#pragma once
// A room of engine sessions for the benchmarks: the host and the first members live in this
// process; a room too big for one process's descriptors (every member holds a link to every
// other one) puts the rest into worker processes (zvenira-bench room-worker), which report
// over pipes. As a fan-out room, the last member of this process sends and everybody else
// receives. With options::io set, the receivers of a process share that one I/O thread and the
// sender has a thread of its own.
#include <memory>
#include <string>
#include <vector>

#include "bench/Process.h"
#include "bench/room/FanOut.h"
#include "bench/room/Room.h"

namespace zv::bench {

class room_worker;

class engine_room : public fanout_room {
 public:
  // local_cap: members kept in this process; per_worker: members of each worker process.
  engine_room(net::options opts, std::size_t local_cap, std::size_t per_worker,
              bench_venue where = {});
  ~engine_room() override;

  void create(const std::string& name);
  // Adds members one at a time until the room has `players`; "" or why it stopped.
  std::string grow(std::size_t players, clock_type::time_point deadline);
  // Waits until every member lists every other one; "" or why not.
  std::string settle(clock_type::time_point deadline);

  std::size_t players() const { return players_; }
  bench_room& local() { return local_; }
  // Every member sends one line to all.
  void say_all();
  std::uint64_t deliveries();  // lines received by all members together
  std::uint64_t removals();    // player_removed events seen by all members together
  std::uint64_t lost();        // members whose session ended
  long resident_total();       // this process and every worker, in bytes

  void send_line() override;
  std::uint64_t lines_everywhere() override;
  void wait(clock_type::time_point deadline) override;
  std::size_t receivers() const override { return players_ - 1; }
  std::vector<pid_t> helpers() const override;
  std::optional<clock_type::time_point> relayed_at(std::uint64_t lines) override;
  // A fan-out is measured in a settled room: anyone removed or lost has broken it.
  std::string broken() override;

 private:
  // Reads the workers' news; "" or the first failure.
  std::string take_news();
  // Waits until `done` holds, reading news; "" or why not.
  template <typename Done>
  std::string await(Done done, clock_type::time_point deadline, const char* what);

  bench_room local_;
  std::size_t local_cap_, per_worker_;
  std::size_t players_ = 0;
  std::uint64_t settled_removals_ = 0, settled_lost_ = 0;
  std::vector<std::unique_ptr<room_worker>> workers_;
};

// A nats-server with JetStream of the run's own, on a free loopback port with a store folder that
// goes with it.
class message_server_process {
 public:
  message_server_process();
  ~message_server_process();
  std::string url() const;
  pid_t pid() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// An engine room whose sessions keep it on a message server of its own (the server outlives the
// sessions: they leave before it stops). The server's CPU counts with the room's.
class server_holder {
 protected:
  message_server_process server_;
};
class message_server_room : private server_holder, public engine_room {
 public:
  message_server_room(net::options opts, std::size_t local_cap, std::size_t per_worker);
  std::vector<pid_t> helpers() const override;
};

// Each room gets a discovery port of its own, so that rooms never hear one another; searches
// stay on loopback.
net::options bench_room_options();

}  // namespace zv::bench
