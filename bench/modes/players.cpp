// zvenira-bench players: rooms of many players (500 and 1,000 by default), filled one arrival at
// a time by engine sessions shared among worker processes. At each milestone the room must list
// everybody and every player sends one line to all; the mode reports how far each room got and
// why it stopped (a join that failed, a room that never settled, members removed, memory or
// time running out), and never dies with a worker. --provider nats keeps the room on a
// nats-server of the run's own instead of the LAN mesh.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/EngineRoom.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct settings {
  std::vector<int> targets = {500, 1000};
  std::vector<int> milestones = {50, 100, 200, 300, 400, 500, 600, 800, 1000};
  long reserve_mib = 6144;  // memory the machine keeps for others: the fill stops before it
  std::chrono::seconds budget{1800};  // the longest one room may take
  bool message_server = false;        // the room on a nats-server of the run's own, not the LAN
};

// Members per worker process on a message server: they share the process's two connections, so
// descriptors do not bound them; a hundred keeps each worker's threads (the sessions' own) few.
constexpr std::size_t server_members_per_worker = 100;

using labels = std::vector<std::pair<std::string, std::string>>;

// Every player sends one line to all; the deliveries, out of players * (players - 1).
std::uint64_t exchange(engine_room& room) {
  const std::uint64_t before = room.deliveries();
  const std::uint64_t expected = room.players() * (room.players() - 1);
  room.say_all();
  std::uint64_t got = 0;
  auto stalled = clock_type::now() + 60s;
  while (got < expected && clock_type::now() < stalled) {
    room.wait(std::min(stalled, clock_type::now() + 100ms));
    const auto now = room.deliveries() - before;
    if (now != got) stalled = clock_type::now() + 60s, got = now;
  }
  return got;
}

// Fills one room towards `target`; the players it reached.
int fill(int target, const settings& s) {
  const auto t0 = clock_type::now();
  const auto deadline = t0 + s.budget;
  const long limit = raise_descriptor_limit();
  const std::size_t per_worker = std::max(1L, (limit - 200) / (target + 8));
  std::unique_ptr<engine_room> made;
  if (s.message_server)
    made =
        std::make_unique<message_server_room>(bench_room_options(), 1, server_members_per_worker);
  else
    made = std::make_unique<engine_room>(bench_room_options(), 1, per_worker);
  engine_room& room = *made;
  room.create("players");
  std::string why;
  int reached = 1;
  long resident_per_player = 0;
  for (const int milestone : s.milestones) {
    if (milestone > target) break;
    const long left = available_memory() - s.reserve_mib * 1024 * 1024;
    if (left < resident_per_player * (milestone - reached)) {
      why = "memory: " + std::to_string(available_memory() >> 20) +
            " MiB available, the next step needs about " +
            std::to_string((resident_per_player * (milestone - reached)) >> 20) + " MiB more and " +
            std::to_string(s.reserve_mib) + " MiB stay for others";
      break;
    }
    const auto step0 = clock_type::now();
    why = room.grow(milestone, deadline);
    if (why.empty()) why = room.settle(std::min(deadline, clock_type::now() + 300s));
    if (!why.empty()) {
      why = "at " + std::to_string(room.players()) + " players: " + why;
      break;
    }
    if (room.removals() || room.lost()) {
      why = "members were removed while the room filled (" + std::to_string(room.removals()) +
            " removals, " + std::to_string(room.lost()) + " sessions lost)";
      break;
    }
    const long resident = room.resident_total();
    resident_per_player = resident / milestone;
    const double players = milestone;
    report({"fill",
            {{"players", players}, {"target", double(target)}},
            seconds_since(t0),
            std::nullopt,
            "s"});
    report({"fill_step",
            {{"players", players}, {"target", double(target)}},
            seconds_since(step0),
            std::nullopt,
            "s"});
    report({"resident",
            {{"players", players}, {"target", double(target)}},
            resident / 1048576.0,
            std::nullopt,
            "MiB"});
    const double expected = players * (players - 1);
    const double delivered = double(exchange(room));
    report({"delivered",
            {{"players", players}, {"target", double(target)}, {"expected", expected}},
            delivered,
            std::nullopt,
            "lines"});
    if (room.removals() || room.lost()) {
      why = "at " + std::to_string(milestone) +
            " players, members were removed during the exchange (" +
            std::to_string(room.removals()) + " removals seen, " + std::to_string(room.lost()) +
            " sessions lost)";
      break;
    }
    if (delivered < expected) {
      why = "at " + std::to_string(milestone) +
            " players, lines were missing after a minute without progress";
      break;
    }
    reached = milestone;  // filled, settled, and every line delivered
  }
  report({"reached",
          {{"target", double(target)}},
          double(reached),
          std::nullopt,
          "players",
          why.empty() ? labels{} : labels{{"why", why}}});
  return reached;
}

int run(const std::vector<std::string>& args) {
  settings s;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--targets")
      s.targets = number_list(args[i + 1]);
    else if (args[i] == "--reserve-mib")
      s.reserve_mib = std::stol(args[i + 1]);
    else if (args[i] == "--budget-s")
      s.budget = std::chrono::seconds(std::stol(args[i + 1]));
    else if (args[i] == "--provider" && (args[i + 1] == "nats" || args[i + 1] == "lan"))
      s.message_server = args[i + 1] == "nats";
    else {
      std::fprintf(stderr,
                   "usage: zvenira-bench players [--targets 500,1000] [--reserve-mib N] "
                   "[--budget-s N] [--provider lan|nats]\n");
      return 2;
    }
  }
  if (args.size() % 2) {
    std::fprintf(stderr,
                 "usage: zvenira-bench players [--targets 500,1000] [--reserve-mib N] [--budget-s "
                 "N] [--provider lan|nats]\n");
    return 2;
  }
  // Milestones up to each target, the target itself included.
  std::optional<int> stopped;  // a room that did not reach its target: bigger ones are not tried
  for (const int target : s.targets) {
    if (stopped) {
      report({"reached",
              {{"target", double(target)}},
              0,
              std::nullopt,
              "players",
              {{"why",
                "not tried: a smaller room stopped at " + std::to_string(*stopped) + " players"}}});
      continue;
    }
    settings one = s;
    if (std::find(one.milestones.begin(), one.milestones.end(), target) == one.milestones.end()) {
      one.milestones.push_back(target);
      std::sort(one.milestones.begin(), one.milestones.end());
    }
    try {
      if (const int reached = fill(target, one); reached < target) stopped = reached;
    } catch (const std::exception& e) {
      report({"reached",
              {{"target", double(target)}},
              0,
              std::nullopt,
              "players",
              {{"why", e.what()}}});
      stopped = 0;
    }
  }
  return 0;
}

ZV_BENCH_MODE("players", run);

}  // namespace
}  // namespace zv::bench
