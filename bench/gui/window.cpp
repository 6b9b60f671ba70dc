// zvenira-bench window: the chat window's memory per history line, measured in the real window
// (offscreen) while nine zvenira-peer members send it 10,000 lines; where the bytes go (the
// history's records, the rest of the heap in use, heap freed but kept by the allocator).
#include <malloc.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "bench/gui/WindowRoom.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct heap {
  double in_use = 0;  // allocated and not freed (arena and mmap)
  double kept = 0;    // freed, but still held by the allocator
};

heap heap_now() {
  const struct mallinfo2 m = mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd), static_cast<double>(m.fordblks)};
}

int run(const std::vector<std::string>& args) {
  int members = 9, lines = 10000, pace_ms = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--members")
      members = std::stoi(args[i + 1]);
    else if (args[i] == "--lines")
      lines = std::stoi(args[i + 1]);
    else if (args[i] == "--pace-ms")
      pace_ms = std::stoi(args[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: zvenira-bench window [--members 9] [--lines 10000] [--pace-ms 0]\n");
      return 2;
    }
  }
  window_application app;
  window_room room;
  std::vector<child_process*> peers;
  for (int i = 0; i < members; ++i)
    peers.push_back(&room.add_peer(std::string("m").append(std::to_string(i))));
  room.settle(1s);  // the greetings

  const std::size_t each = (lines + members - 1) / members;
  const std::size_t want = room.history() + each * members;
  const long rss0 = resident_bytes();
  const heap heap0 = heap_now();
  const std::size_t model0 = room.window().MessageHistory->AllocatedBytes();
  const auto t0 = clock_type::now();
  // The members say their lines: all at once, or one line each every pace_ms.
  std::thread feeder([&] {
    for (std::size_t k = 0; k < each; k += pace_ms ? 1 : each) {
      for (auto* p : peers) {
        std::string says;
        for (std::size_t j = k; j < (pace_ms ? k + 1 : each); ++j)
          says += "say line " + std::to_string(j) + "\n";
        p->write_in(says);
      }
      if (pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    }
  });
  const bool all = room.pump_until([&] { return room.history() >= want; }, 300s);
  feeder.join();
  room.settle(1s);
  const double seconds = seconds_since(t0);
  const long rss1 = resident_bytes();
  const heap heap1 = heap_now();
  const double taken = static_cast<double>(room.history() - (want - each * members));
  if (!all) std::fprintf(stderr, "window: only %.0f lines reached the history\n", taken);

  const std::vector<std::pair<std::string, std::string>> how{
      {"sent", pace_ms ? "paced" : "at once"}};
  const double n = taken;
  report({"window_bytes_per_line",
          {{"lines", n}, {"members", double(members)}},
          (rss1 - rss0) / n,
          288.0,
          "bytes",
          how});
  report({"window_history_reserved_per_line",
          {{"lines", n}},
          (room.window().MessageHistory->AllocatedBytes() - model0) / n,
          std::nullopt,
          "bytes",
          how});
  report({"window_heap_in_use_per_line",
          {{"lines", n}},
          (heap1.in_use - heap0.in_use) / n,
          std::nullopt,
          "bytes",
          how});
  report({"window_heap_kept_per_line",
          {{"lines", n}},
          (heap1.kept - heap0.kept) / n,
          std::nullopt,
          "bytes",
          how});
  report({"window_lines_per_second", {{"lines", n}}, n / seconds, std::nullopt, "lines/s", how});
  // What the allocator kept of the freed memory, shown by handing it back.
  malloc_trim(0);
  report({"window_bytes_per_line_after_trim",
          {{"lines", n}},
          (resident_bytes() - rss0) / n,
          std::nullopt,
          "bytes",
          how});
  const double ratio = (rss1 - rss0) / n / 288.0;
  report(target{"target_window_bytes_per_line", ratio, 2, "x", limit_kind::at_most, {}, how});
  return 0;
}

ZV_BENCH_MODE("window", run);

}  // namespace
}  // namespace zv::bench
