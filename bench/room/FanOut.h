#pragma once
// A room in which one member says lines to everybody else, whatever carries them: the engine's
// sessions, raw TCP, an IRC server or an MQTT broker. Every system is measured by the same
// method (measure_fanout): the measuring thread sends, and is woken through a bell when a
// receiver has taken something.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/room/Bell.h"

namespace zv::bench {

class fanout_room {
 public:
  virtual ~fanout_room() = default;
  // One line from the sender to every other member.
  virtual void send_line() = 0;
  // Several lines at once: a client that can, writes them together (as the engine coalesces
  // the lines that queue up for a link).
  virtual void send_lines(int count) {
    for (int i = 0; i < count; ++i) send_line();
  }
  // Lines that every receiver has taken: the least count among the receivers.
  virtual std::uint64_t lines_everywhere() = 0;
  // Sleeps until there may be news, at most until the deadline.
  virtual void wait(clock_type::time_point deadline) = 0;
  virtual std::size_t receivers() const = 0;
  // Processes besides this one that carry the lines (a server, worker processes): their CPU time
  // is counted with ours.
  virtual std::vector<pid_t> helpers() const { return {}; }
  // Why lines can no longer reach everybody (a member was removed, ...), or "".
  virtual std::string broken() { return ""; }
  // A room with receivers in other processes (which report to this one): the moment the last of
  // those processes saw its receivers have `lines` lines, on this machine's steady clock, so that
  // the hop from there to the measuring thread can be told apart; nullopt in a room of one process.
  virtual std::optional<clock_type::time_point> relayed_at(std::uint64_t) { return std::nullopt; }
};

struct fanout_figures {
  double p50_us = 0, p99_us = 0;  // send to the moment the last receiver has the line
  // Of that, from the moment the last process of receivers had it to the measuring thread's
  // knowing (its report through a pipe); 0 in a room of one process.
  double relay_p50_us = 0;
  double lines_per_second = 0;     // with at most `window` lines on their way
  double cpu_us_per_delivery = 0;  // every process involved, per line taken by one receiver
  int samples = 0;                 // latency samples taken
  std::string failure;             // why the run stopped early, or ""
};

struct fanout_plan {
  int samples = 2000;  // latency samples, one line in flight (after a tenth as many for warm-up)
  int lines = 20000;   // lines of the throughput run
  int window = 64;     // lines on their way at most during that run
};

fanout_figures measure_fanout(fanout_room& room, const fanout_plan& plan, const std::string& label);

}  // namespace zv::bench
