// zvenira-bench flood: while one member floods the room at full speed, how late an honest line
// from another member reaches the real chat window (offscreen), how much memory the window
// takes, and whether its event loop keeps running; printed beside the same figures for the
// quiet room, measured first in the same run.
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "bench/gui/WindowRoom.h"
#include "chat/ChatMessage.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
      .count();
}

struct phase_figures {
  std::vector<double> latency_ms;  // of the honest lines that arrived
  int sent = 0;                    // honest lines sent in the phase
  long resident_before = 0, resident_max = 0;
  double stall_ms = 0;  // the longest the window's event loop did not come round
  std::size_t history_before = 0, history_after = 0;
};

// Shared by the threads: the schedule (which phase the honest lines belong to) and the arrivals.
struct shared_state {
  std::mutex lock;
  int phase = 0;                                 // 0 quiet, 1 flood, 2 after
  std::vector<std::pair<int, double>> arrivals;  // (phase it was sent in, latency in ms)
  int sent[2] = {0, 0};                          // honest lines sent in each phase
  std::atomic<long> resident_max{0};
  std::atomic<std::size_t> history{0};  // lines in the window's history, as last seen
  std::atomic<bool> done{false};        // the schedule has sent its last honest line
  std::atomic<bool> caught_up{false};   // every honest line has reached the window
  clock_type::time_point flood_end;
};

int run(const std::vector<std::string>& args) {
  std::chrono::seconds quiet{5}, flood{10};
  long limit_mib = 2048;  // the window may not take more than this: the flood stops there
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--quiet-s")
      quiet = std::chrono::seconds(std::stol(args[i + 1]));
    else if (args[i] == "--flood-s")
      flood = std::chrono::seconds(std::stol(args[i + 1]));
    else if (args[i] == "--limit-mib")
      limit_mib = std::stol(args[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: zvenira-bench flood [--quiet-s 5] [--flood-s 10] [--limit-mib 2048]\n");
      return 2;
    }
  }
  window_application app;
  window_room room;
  child_process& honest = room.add_peer("honest");
  child_process& flooder = room.add(
      {own_folder() + "/zvenira-bench", "flooder", "--room", room.room(), "--port", room.port()},
      true);
  room.settle(1s);

  shared_state state;
  state.history = room.history();
  room.on_record = [&](const std::uint8_t* data, int size) {
    const auto record = chat::ReadRecord({data, static_cast<std::size_t>(size)});
    state.history = room.history();
    int phase = 0;
    long long sent_ns = 0;
    if (std::sscanf(record.text.c_str(), "honest %d %lld", &phase, &sent_ns) != 2) return;
    std::lock_guard l(state.lock);
    state.arrivals.emplace_back(phase, (now_ns() - sent_ns) / 1e6);
  };
  // The event loop's heartbeat: a timer that should fire every 20 ms. A gap counts for the
  // phase in which it began.
  double stall_ms[3] = {0, 0, 0};
  auto last_beat = clock_type::now();
  int last_phase = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const auto now = clock_type::now();
    stall_ms[last_phase] = std::max(
        stall_ms[last_phase], std::chrono::duration<double, std::milli>(now - last_beat).count());
    last_beat = now;
    std::lock_guard l(state.lock);
    last_phase = state.phase;
  });
  beat.start(20);

  phase_figures figures[2];
  std::string stop_reason;
  // The schedule runs on its own thread, so that it keeps time however long the window is busy.
  std::thread schedule([&] {
    const auto honest_line = [&](int phase) {
      {
        std::lock_guard l(state.lock);
        ++state.sent[phase];
      }
      honest.write_in("say honest " + std::to_string(phase) + " " + std::to_string(now_ns()) +
                      "\n");
    };
    const auto run_phase = [&](int phase, std::chrono::seconds length) {
      const auto end = clock_type::now() + length;
      state.resident_max = resident_bytes();
      figures[phase].resident_before = resident_bytes();
      figures[phase].history_before = state.history;
      while (clock_type::now() < end && !state.done) {
        honest_line(phase);
        for (int i = 0; i < 25; ++i) {  // 250 ms between honest lines, the memory watched meanwhile
          const long rss = resident_bytes();
          state.resident_max = std::max(state.resident_max.load(), rss);
          if (rss > limit_mib * 1048576 && stop_reason.empty()) {
            stop_reason = "the window passed " + std::to_string(limit_mib) + " MiB";
            flooder.close_in();
          }
          std::this_thread::sleep_for(10ms);
        }
      }
      figures[phase].resident_max = state.resident_max;
      figures[phase].history_after = state.history;
    };
    run_phase(0, quiet);
    {
      std::lock_guard l(state.lock);
      state.phase = 1;
    }
    flooder.write_in("go\n");
    run_phase(1, flood);
    flooder.close_in();  // the flood ends
    {
      std::lock_guard l(state.lock);
      state.phase = 2;
      state.flood_end = clock_type::now();
    }
    state.done = true;
    // The window's memory is the flood's until it has caught up.
    while (!state.caught_up) {
      figures[1].resident_max = std::max(figures[1].resident_max, resident_bytes());
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto flood_end_wait = clock_type::now() + quiet + flood + 300s;
  const bool all = room.pump_until(
      [&] {
        std::lock_guard l(state.lock);
        return state.done &&
               state.arrivals.size() == static_cast<std::size_t>(state.sent[0] + state.sent[1]);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(flood_end_wait - clock_type::now()));
  const auto caught_up = clock_type::now();
  state.caught_up = true;
  schedule.join();
  const double drained_s = std::chrono::duration<double>(caught_up - state.flood_end).count();
  std::string flooder_said;
  for (int i = 0; i < 100 && flooder_said.empty(); ++i) {
    line_reader out(flooder.out());
    pollfd p{flooder.out(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && out.fill()) out.next(flooder_said);
  }
  if (!all) std::fprintf(stderr, "flood: some honest lines never reached the window\n");
  if (!stop_reason.empty()) std::fprintf(stderr, "flood: stopped early: %s\n", stop_reason.c_str());

  const int* sent = state.sent;
  const char* names[2] = {"quiet", "flood"};
  for (int phase = 0; phase < 2; ++phase) {
    std::vector<double> latency;
    {
      std::lock_guard l(state.lock);
      for (const auto& [p, ms] : state.arrivals)
        if (p == phase) latency.push_back(ms);
    }
    const std::vector<std::pair<std::string, std::string>> label{{"room", names[phase]}};
    const double arrived = static_cast<double>(latency.size());
    report({"honest_line_p50",
            {{"sent", double(sent[phase])}, {"arrived", arrived}},
            percentile(latency, 50),
            std::nullopt,
            "ms",
            label});
    report({"honest_line_max",
            {{"sent", double(sent[phase])}, {"arrived", arrived}},
            percentile(latency, 100),
            std::nullopt,
            "ms",
            label});
    const auto& f = figures[phase];
    report(
        {"window_resident_before", {}, f.resident_before / 1048576.0, std::nullopt, "MiB", label});
    report({"window_resident_growth_max",
            {},
            (f.resident_max - f.resident_before) / 1048576.0,
            std::nullopt,
            "MiB",
            label});
    report({"window_lines_taken",
            {},
            double(f.history_after - f.history_before),
            std::nullopt,
            "lines",
            label});
    report({"event_loop_stall_max", {}, stall_ms[phase], std::nullopt, "ms", label});
  }
  std::uint64_t flooded = 0;
  std::sscanf(flooder_said.c_str(), "sent %lu", &flooded);
  report({"flooder_lines_sent",
          {{"seconds", double(flood.count())}},
          double(flooded),
          std::nullopt,
          "lines"});
  report({"window_catch_up_after_flood", {}, drained_s, std::nullopt, "s"});
  std::vector<double> flood_latency;
  for (const auto& [p, ms] : state.arrivals)
    if (p == 1) flood_latency.push_back(ms);
  const double worst = flood_latency.size() == static_cast<std::size_t>(sent[1])
                           ? percentile(flood_latency, 100)
                           : 1e9;
  report(target{"target_honest_line_in_flood", worst, 1000, "ms"});
  const double growth = (figures[1].resident_max - figures[1].resident_before) / 1048576.0;
  report(target{"target_window_memory_in_flood", growth, 64, "MiB"});
  return 0;
}

ZV_BENCH_MODE("flood", run);

}  // namespace
}  // namespace zv::bench
