// zvenira-bench crowd: a room filled all at once by zvenira-peer processes. One process hosts,
// the others start in the same instant and join by name; the room is full when every process
// lists everybody. Then each says one line, and all leave together. Each process comes from a
// loopback address of its own. Rooms of 100, 200 and 300 processes by default, so that the fill
// times compare within one run.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/ChildMember.h"
#include "bench/room/EngineRoom.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct settings {
  std::string peer_binary = peer_binary_beside_us();
  std::vector<int> sizes = {100, 200, 300};
  std::chrono::seconds settle{300};  // the longest wait for a full room
};

// One zvenira-peer process, followed through the JSON lines it prints.
struct peer {
  std::unique_ptr<child_process> process;
  std::unique_ptr<line_reader> reader;
  int index = 0;
  bool opened = false, asked = false, full = false, removed = false, ended = false;
  // The players it knows, itself included: one "players" answer after it opened, then its
  // arrivals and departures (asking every process for its whole list again and again cost the
  // crowd more CPU than it grows by n²).
  std::set<unsigned long> listed;
  clock_type::time_point started = clock_type::now();
  double opened_after = 0;  // seconds from its start until its join ended
  double full_after = 0;    // seconds from the start until it listed everybody
  std::set<int> heard;      // the processes whose line arrived
  std::string ending;
  double ended_after = 0;
};

// Every "id":N in the line (N up to the line's next non-digit).
std::vector<unsigned long> ids_in(const std::string& line) {
  std::vector<unsigned long> ids;
  for (auto at = line.find("\"id\":"); at != std::string::npos; at = line.find("\"id\":", at + 1))
    ids.push_back(std::strtoul(line.c_str() + at + 5, nullptr, 10));
  return ids;
}

void follow(peer& p) {
  if (p.ended) return;
  if (!p.reader->fill()) {
    p.ended = true;
    p.ending = p.process->wait_end(2s);
    p.ended_after = seconds_since(p.started);
  }
  for (std::string line; p.reader->next(line);) {
    if (line.find("\"event\":\"open\"") != std::string::npos) {
      p.opened = true;
      p.opened_after = seconds_since(p.started);
      for (auto id : ids_in(line)) p.listed.insert(id);
    } else if (line.find("\"event\":\"players\"") != std::string::npos ||
               line.find("\"event\":\"add\"") != std::string::npos) {
      for (auto id : ids_in(line)) p.listed.insert(id);
    } else if (line.find("\"event\":\"delete\"") != std::string::npos) {
      for (auto id : ids_in(line)) p.listed.erase(id);
    } else if (line.find("\"event\":\"message\"") != std::string::npos) {
      const auto at = line.find("\"text\":\"from-");
      if (at != std::string::npos) p.heard.insert(std::atoi(line.c_str() + at + 13));
    } else if (line.find("\"reason\":\"lost\"") != std::string::npos) {
      p.removed = true;
    }
  }
}

// Reads every process's news for a while.
void follow_all(std::vector<peer>& peers, std::chrono::milliseconds slice) {
  const auto until = clock_type::now() + slice;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<peer*> whose;
    for (auto& p : peers)
      if (!p.ended) fds.push_back({p.reader->fd(), POLLIN, 0}), whose.push_back(&p);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
    if (fds.empty() || poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left, 0))) <= 0)
      break;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) follow(*whose[i]);
    if (clock_type::now() >= until) break;
  }
}

// Each process comes from a loopback address of its own (127.0.0.2, 127.0.0.3, ... 127.0.1.2, ...),
// as the members of a LAN come from their own machines: the host's bounds per source address are
// for strangers, not for a crowd that shares one.
std::string own_address(int index) {
  return std::string("127.0.")
      .append(std::to_string(index / 250))
      .append(".")
      .append(std::to_string(2 + index % 250));
}

std::unique_ptr<child_process> start_peer(const settings& s, const std::string& command, int index,
                                          std::uint16_t port) {
  std::vector<std::string> argv{s.peer_binary,     command,
                                "--room",          "crowd",
                                "--name",          std::string("p").append(std::to_string(index)),
                                "--port",          std::to_string(port),
                                "--loopback-only", "--bind",
                                own_address(index)};
  // A host that a crowd keeps busy answers a joiner's search late (up to 17 s in a fill of 300
  // on two cores): a joiner searches as long as its join waits for a busy host (60 s).
  if (command == "join") argv.insert(argv.end(), {"--search-ms", "60000"});
  return std::make_unique<child_process>(argv,
                                         child_process::io{.pipe_in = true, .pipe_out = true});
}

void add_peer(std::vector<peer>& peers, std::unique_ptr<child_process> process, int index) {
  peer p;
  p.index = index;
  fcntl(process->out(), F_SETFL, fcntl(process->out(), F_GETFL) | O_NONBLOCK);
  p.reader = std::make_unique<line_reader>(process->out());
  p.process = std::move(process);
  peers.push_back(std::move(p));
}

// Returns the fill time in seconds (0 if the room never filled).
double crowd(int size, const settings& s) {
  const std::uint16_t port = bench_room_options().discovery_port;
  std::vector<peer> peers;
  peers.reserve(size);
  add_peer(peers, start_peer(s, "create", 0, port), 0);
  const auto open_by = clock_type::now() + 10s;
  while (!peers[0].opened && !peers[0].ended && clock_type::now() < open_by)
    follow_all(peers, 100ms);
  if (!peers[0].opened) throw std::runtime_error("the host did not open its room");

  const auto t0 = clock_type::now();
  for (int i = 1; i < size; ++i) add_peer(peers, start_peer(s, "join", i, port), i);
  double filled = 0;
  const auto give_up = t0 + s.settle;
  for (;;) {
    bool all_full = true;
    for (auto& p : peers) {
      if (p.ended || p.removed || p.full) continue;
      if (p.listed.size() == static_cast<std::size_t>(size)) {
        p.full = true;
        p.full_after = seconds_since(t0);
        continue;
      }
      all_full = false;
      if (p.opened && !p.asked) p.asked = p.process->write_in("players\n");
    }
    if (all_full) {
      filled = seconds_since(t0);
      break;
    }
    if (clock_type::now() >= give_up) break;
    follow_all(peers, 250ms);
  }
  long resident = 0;
  double host_cpu = cpu_seconds(peers[0].process->pid()), members_cpu = 0;
  for (auto& p : peers) {
    resident += p.ended ? 0 : resident_bytes(p.process->pid());
    if (p.index != 0 && !p.ended) members_cpu += cpu_seconds(p.process->pid());
  }

  // Every process still in the room says one line; the lines between those that stayed.
  for (auto& p : peers)
    if (!p.ended && !p.removed) p.process->write_in("say from-" + std::to_string(p.index) + "\n");
  const auto stayers = [&] {
    std::set<int> in;
    for (auto& p : peers)
      if (!p.ended && !p.removed) in.insert(p.index);
    return in;
  };
  const auto heard_between = [&] {
    const auto in = stayers();
    std::size_t n = 0;
    for (auto& p : peers)
      if (in.count(p.index))
        for (const int from : p.heard) n += from != p.index && in.count(from);
    return n;
  };
  std::size_t heard = 0;
  auto stalled = clock_type::now() + 30s;
  while (clock_type::now() < stalled) {
    const auto expected = stayers().size() * (stayers().size() - 1);
    if (heard >= expected) break;
    follow_all(peers, 250ms);
    if (const auto now = heard_between(); now != heard)
      heard = now, stalled = clock_type::now() + 30s;
  }
  // The room idle for a while, once its lines are through: what keeping it costs, all processes
  // together.
  const auto all_cpu = [&] {
    double sum = 0;
    for (auto& p : peers) sum += p.ended ? 0 : cpu_seconds(p.process->pid());
    return sum;
  };
  const double idle_from = all_cpu();
  const auto idle_t0 = clock_type::now();
  while (clock_type::now() < idle_t0 + 5s) follow_all(peers, 250ms);
  const double idle_cpu = (all_cpu() - idle_from) / seconds_since(idle_t0);
  const auto in = stayers();
  // The first pairs that missed a line, so that a shortfall says where to look.
  int told = 0;
  for (auto& p : peers)
    for (const int from : in)
      if (in.count(p.index) && from != p.index && !p.heard.count(from) && told++ < 10)
        std::fprintf(stderr, "crowd: %d processes: p%d did not hear p%d\n", size, p.index, from);
  std::size_t removed = 0, failed = 0;
  for (auto& p : peers) {
    removed += p.removed ? 1 : 0;
    failed += p.ended && !p.removed ? 1 : 0;
    if (p.ended && !p.removed && failed <= 10)
      std::fprintf(stderr, "crowd: %d processes: p%d ended after %.1f s %s (%s)\n", size, p.index,
                   p.ended_after, p.opened ? "in the room" : "before its join ended",
                   p.ending.c_str());
  }
  // Everybody leaves together (end of input).
  for (auto& p : peers) p.process->close_in();
  const auto leave_by = clock_type::now() + 60s;
  for (auto& p : peers)
    while (!p.ended && clock_type::now() < leave_by) follow_all(peers, 250ms);

  const double players = size;
  std::vector<double> join_times;
  for (auto& p : peers)
    if (p.index != 0 && p.opened) join_times.push_back(p.opened_after);
  report({"crowd_join_median",
          {{"players", players},
           {"joined", double(join_times.size())},
           {"p90", percentile(join_times, 90)},
           {"last", percentile(join_times, 100)}},
          percentile(join_times, 50),
          std::nullopt,
          "s"});
  std::vector<double> full_times;
  for (auto& p : peers)
    if (p.full) full_times.push_back(p.full_after);
  report({"crowd_full_median",
          {{"players", players}, {"full", double(full_times.size())}},
          percentile(full_times, 50),
          std::nullopt,
          "s"});
  if (filled > 0)
    report({"crowd_fill", {{"players", players}}, filled, std::nullopt, "s"});
  else
    report({"crowd_fill",
            {{"players", players}},
            seconds_since(t0),
            std::nullopt,
            "s",
            {{"why", "not full when the wait ended"}}});
  report({"crowd_removed", {{"players", players}}, double(removed), std::nullopt, "processes"});
  report({"crowd_join_failed", {{"players", players}}, double(failed), std::nullopt, "processes"});
  report({"crowd_lines_between_stayers",
          {{"players", players},
           {"stayed", double(in.size())},
           {"expected", double(in.size() * (in.size() - 1))}},
          double(heard),
          std::nullopt,
          "lines"});
  // CPU spent until the room was full (or the wait ended): the host's, and the members' together.
  report({"crowd_cpu_host", {{"players", players}}, host_cpu, std::nullopt, "s"});
  report({"crowd_cpu_members", {{"players", players}}, members_cpu, std::nullopt, "s"});
  report({"crowd_cpu_per_member",
          {{"players", players}},
          members_cpu / std::max<double>(1, size - 1),
          std::nullopt,
          "s"});
  report({"crowd_idle_cpu", {{"players", players}}, idle_cpu, std::nullopt, "cores"});
  report({"crowd_resident", {{"players", players}}, resident / 1048576.0, std::nullopt, "MiB"});
  return filled;
}

int run(const std::vector<std::string>& args) {
  settings s;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes")
      s.sizes = number_list(args[i + 1]);
    else if (args[i] == "--peer")
      s.peer_binary = args[i + 1];
    else if (args[i] == "--settle-s")
      s.settle = std::chrono::seconds(std::stol(args[i + 1]));
    else {
      std::fprintf(
          stderr,
          "usage: zvenira-bench crowd [--sizes 100,200,300] [--peer PATH] [--settle-s N]\n");
      return 2;
    }
  }
  raise_descriptor_limit();
  std::map<int, double> fill;
  for (const int size : s.sizes) {
    try {
      fill[size] = crowd(size, s);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "crowd: %d processes: %s\n", size, e.what());
    }
  }
  // The fill time grows at most quadratically: 200 within 4x of 100.
  if (fill[100] > 0 && fill[200] > 0) {
    report(target{"target_crowd_fill_200_vs_100", fill[200] / fill[100], 4});
  }
  return 0;
}

ZV_BENCH_MODE("crowd", run);

}  // namespace
}  // namespace zv::bench
