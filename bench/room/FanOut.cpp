/*
 * Measures a room in two phases that share one running count of the lines everybody has. The first
 * sends a line, waits until the last receiver has it and only then sends the next, which gives the
 * latency percentiles. The second keeps a window of lines on their way and gives throughput and
 * CPU cost. A failure ends the phase it happens in, and one in the first phase keeps the second
 * from sending.
 */
#include "bench/room/FanOut.h"

#include <cstdio>

#include "bench/Process.h"
#include "bench/Report.h"

namespace zv::bench {

namespace {
using namespace std::chrono_literals;

// Waits until every receiver has `lines` lines; "" or why they never will.
std::string wait_everywhere(fanout_room& room, std::uint64_t lines) {
  auto last = room.lines_everywhere();
  auto deadline = clock_type::now() + 30s;
  while (last < lines) {
    if (auto broken = room.broken(); !broken.empty()) return broken;
    if (clock_type::now() >= deadline) return "nothing arrived for 30 s";
    room.wait(deadline);
    const auto now = room.lines_everywhere();
    // Progress renews the deadline, so a slow room may take longer than 30 s in total; only 30 s
    // without a new line count as a stall.
    if (now != last) deadline = clock_type::now() + 30s, last = now;
  }
  return "";
}

double cpu_of(const fanout_room& room) {
  double total = own_cpu_seconds();
  for (const pid_t p : room.helpers()) total += cpu_seconds(p);
  return total;
}
}  // namespace

fanout_figures measure_fanout(fanout_room& room, const fanout_plan& plan,
                              const std::string& label) {
  fanout_figures f;
  std::uint64_t done = room.lines_everywhere();
  std::vector<double> latency, relay;
  // With 2000 samples this makes 2200 rounds, of which the first 200 are sent but not recorded.
  for (int i = 0; i < plan.samples + plan.samples / 10 && f.failure.empty(); ++i) {
    const auto t0 = clock_type::now();
    room.send_line();
    f.failure = wait_everywhere(room, ++done);
    const auto seen = clock_type::now();
    if (i < plan.samples / 10 || !f.failure.empty()) continue;
    latency.push_back(std::chrono::duration<double, std::micro>(seen - t0).count());
    if (const auto relayed = room.relayed_at(done))
      relay.push_back(std::chrono::duration<double, std::micro>(seen - *relayed).count());
  }
  f.samples = static_cast<int>(latency.size());
  f.p50_us = percentile(latency, 50);
  f.p99_us = percentile(latency, 99);
  if (!relay.empty()) f.relay_p50_us = percentile(relay, 50);

  const double cpu0 = cpu_of(room);
  const auto t0 = clock_type::now();
  const std::uint64_t base = done;
  std::uint64_t sent = 0;
  auto stalled = clock_type::now() + 30s;
  while (f.failure.empty() && done < base + static_cast<std::uint64_t>(plan.lines)) {
    // Lines on their way are those sent less those taken everywhere. With a window of 64, 100 sent
    // and 60 taken, 40 are on their way and 24 more may go; near the end the lines left to send
    // are the smaller limit.
    const auto room_for =
        std::min<std::uint64_t>(plan.lines - sent, plan.window - (sent - (done - base)));
    if (room_for > 0) room.send_lines(static_cast<int>(room_for));
    sent += room_for;
    room.wait(stalled);
    const auto now = room.lines_everywhere();
    if (now != done) stalled = clock_type::now() + 30s, done = now;
    f.failure = room.broken();
    if (f.failure.empty() && clock_type::now() >= stalled) f.failure = "nothing arrived for 30 s";
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  const double cpu = cpu_of(room) - cpu0;
  f.lines_per_second = static_cast<double>(done - base) / seconds;
  const double deliveries =
      static_cast<double>(done - base) * static_cast<double>(room.receivers());
  f.cpu_us_per_delivery = deliveries > 0 ? cpu / deliveries * 1e6 : 0;
  if (!f.failure.empty())
    std::fprintf(stderr, "room: %s: lines stopped reaching everybody: %s\n", label.c_str(),
                 f.failure.c_str());
  return f;
}

}  // namespace zv::bench
