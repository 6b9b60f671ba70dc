// zvenira-bench room: a line to everybody in rooms of 2, 10, 50 and 200, through the engine (its
// links with TLS as the program runs them, and plain; the sessions of a process on one shared I/O
// thread, and on a thread each) and through three baselines measured in the
// same run (raw TCP fan-out, an IRC server, an MQTT broker): latency to the last receiver, lines
// per second, CPU per delivered line; then the engine's search, join and memory with and without
// TLS, the site key's derivation, and how fast the room learns of a killed or frozen member.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/Baselines.h"
#include "bench/room/ChildMember.h"
#include "bench/room/EngineRoom.h"
#include "platform/net/io_pool.h"
#include "platform/net/site_key.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct settings {
  std::string peer_binary = peer_binary_beside_us();
  std::vector<int> sizes = {2, 10, 50, 200};
  std::vector<std::string> systems = {"engine", "engine-plain", "engine-threads", "nats",
                                      "tcp",    "tcp-tls",      "ngircd",         "mosquitto"};
  fanout_plan plan;
  bool extras = true;  // search, join, memory, detection
};

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// Members per process that fit the descriptor limit: each holds a link to every other one.
std::size_t members_per_process(int players) {
  static const long limit = raise_descriptor_limit();
  return static_cast<std::size_t>(std::max(1L, (limit - 200) / (players + 8)));
}

// "engine": links with TLS, as the program runs them, every receiving session of a process on
// one shared I/O thread (as the baselines serve every receiver from one reader thread, and write
// from another); "engine-plain": the
// same room without TLS; "engine-threads": with TLS, each session on a thread of its own, as the
// program (one session a process) runs.
net::options engine_options(const std::string& system) {
  auto opts = bench_room_options();
  opts.plain_links = system == "engine-plain";
  if (system != "engine-threads") opts.io = std::make_shared<net::io_pool>();
  return opts;
}

// Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary string for overlapping
// copies (-Wrestrict).
std::runtime_error room_failed(int players, const char* what, const std::string& failure) {
  std::string text = "the room of ";
  text += std::to_string(players);
  text += ' ';
  text += what;
  text += ": ";
  text += failure;
  return std::runtime_error(text);
}

// Fills a room of the engine's sessions, reporting the time it took.
std::unique_ptr<fanout_room> filled(std::unique_ptr<engine_room> room, int players,
                                    const std::string& system) {
  const auto t0 = clock_type::now();
  room->create("bench");
  if (auto failure = room->grow(players, clock_type::now() + 600s); !failure.empty())
    throw room_failed(players, "did not fill", failure);
  if (auto failure = room->settle(clock_type::now() + 120s); !failure.empty())
    throw room_failed(players, "did not settle", failure);
  report({"fill",
          {{"players", double(players)}},
          seconds_since(t0),
          std::nullopt,
          "s",
          {{"system", system}}});
  return room;
}

std::unique_ptr<fanout_room> make_engine_room(int players, const std::string& system) {
  const std::size_t fits = members_per_process(players);
  // A room that fits stays in this process, as the baselines' clients do.
  return filled(std::make_unique<engine_room>(engine_options(system),
                                              fits >= std::size_t(players) ? players : 2, fits),
                players, system);
}

// The engine's sessions with the room on a message server of the run's own ("nats"): a member
// holds one connection to the server, not a link to every other member.
std::unique_ptr<fanout_room> make_server_room(int players) {
  static const long limit = raise_descriptor_limit();
  const auto fits = static_cast<std::size_t>(std::max(1L, (limit - 200) / 16));
  return filled(std::make_unique<message_server_room>(bench_room_options(),
                                                      std::min<std::size_t>(fits, players), fits),
                players, "nats");
}

std::unique_ptr<fanout_room> make_room(const std::string& system, int players) {
  if (system.starts_with("engine")) return make_engine_room(players, system);
  if (system == "nats") return make_server_room(players);
  if (system == "tcp") return make_raw_tcp_room(players);
  if (system == "tcp-tls") return make_tls_tcp_room(players);
  if (system == "ngircd") return make_irc_room(players);
  if (system == "mosquitto") return make_mqtt_room(players);
  throw std::invalid_argument("unknown system: " + system);
}

void fanout(const settings& s) {
  std::map<std::pair<std::string, int>, fanout_figures> all;
  for (const int n : s.sizes) {
    for (const auto& system : s.systems) {
      fanout_figures f;
      try {
        auto room = make_room(system, n);
        f = measure_fanout(*room, s.plan, system + " " + std::to_string(n));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "room: %s, %d players: %s\n", system.c_str(), n, e.what());
        continue;
      }
      all[{system, n}] = f;
      const std::vector<std::pair<std::string, std::string>> label{{"system", system}};
      const double players = n;
      if (!f.failure.empty())
        report({"line_to_all_failed",
                {{"players", players}, {"samples", double(f.samples)}},
                0,
                std::nullopt,
                "",
                {{"system", system}, {"why", f.failure}}});
      report({"line_to_all_p50",
              {{"players", players}, {"samples", double(f.samples)}},
              f.p50_us,
              std::nullopt,
              "us",
              label});
      if (f.relay_p50_us > 0)
        report({"line_to_all_relay_p50",
                {{"players", players}, {"samples", double(f.samples)}},
                f.relay_p50_us,
                std::nullopt,
                "us",
                label});
      report({"line_to_all_p99",
              {{"players", players}, {"samples", double(f.samples)}},
              f.p99_us,
              std::nullopt,
              "us",
              label});
      report({"lines_per_second",
              {{"players", players}},
              f.lines_per_second,
              std::nullopt,
              "lines/s",
              label});
      report({"cpu_per_delivery",
              {{"players", players}},
              f.cpu_us_per_delivery,
              std::nullopt,
              "us",
              label});
    }
    // The engine against each baseline of the same size, as ratios (engine / baseline).
    const auto engine = all.find({"engine", n});
    if (engine == all.end()) continue;
    for (const auto& system : s.systems) {
      const auto other = all.find({system, n});
      if (system == "engine" || other == all.end()) continue;
      const std::vector<std::pair<std::string, std::string>> label{{"against", system}};
      const std::pair<const char*, double fanout_figures::*> ratios[] = {
          {"ratio_latency_p50", &fanout_figures::p50_us},
          {"ratio_lines_per_second", &fanout_figures::lines_per_second},
          {"ratio_cpu_per_delivery", &fanout_figures::cpu_us_per_delivery}};
      for (const auto& [name, figure] : ratios)
        report({name,
                {{"players", double(n)}},
                engine->second.*figure / other->second.*figure,
                std::nullopt,
                "x",
                label});
    }
  }
  // The message server's target: its median latency within 3x the LAN mesh's at 10 players.
  if (const auto lan = all.find({"engine", 10}), server = all.find({"nats", 10});
      lan != all.end() && server != all.end()) {
    report(target{"target_nats_latency_vs_engine",
                  server->second.p50_us / lan->second.p50_us,
                  3,
                  "x",
                  limit_kind::at_most,
                  {{"players", 10}}});
  }
  // The targets. Rooms of 10 and 50 against the IRC server; the room with TLS against raw TCP
  // fan-out at every size.
  const auto in_room = [](const std::string& name, int n, double value, double limit,
                          limit_kind kind = limit_kind::at_most) {
    report(target{name, value, limit, "x", kind, {{"players", double(n)}}});
  };
  for (const int n : s.sizes) {
    const auto engine = all.find({"engine", n});
    if (engine == all.end()) continue;
    const auto& e = engine->second;
    if (const auto irc = all.find({"ngircd", n}); irc != all.end() && (n == 10 || n == 50)) {
      in_room("target_latency_vs_ngircd", n, e.p50_us / irc->second.p50_us, 1.5);
      in_room("target_cpu_vs_ngircd", n, e.cpu_us_per_delivery / irc->second.cpu_us_per_delivery,
              5);
    }
    if (const auto tcp = all.find({"tcp", n}); tcp != all.end()) {
      in_room("target_tls_latency_vs_tcp", n, e.p50_us / tcp->second.p50_us, 2);
      in_room("target_tls_lines_per_second_vs_tcp", n,
              e.lines_per_second / tcp->second.lines_per_second, 0.5, limit_kind::at_least);
      // What TLS alone makes of raw TCP, with nothing of a room: the best any system with TLS
      // on every link could show against the same two targets.
      if (const auto floor = all.find({"tcp-tls", n}); floor != all.end())
        for (const auto& [name, figure] :
             {std::pair{"tls_fanout_latency_vs_tcp", &fanout_figures::p50_us},
              std::pair{"tls_fanout_lines_per_second_vs_tcp", &fanout_figures::lines_per_second}})
          report({name,
                  {{"players", double(n)}},
                  floor->second.*figure / tcp->second.*figure,
                  std::nullopt,
                  "x",
                  {}});
    }
  }
}

// --- The engine's other figures ---------------------------------------------------------------

double median_search_ms(const net::options& opts) {
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    auto s = net::session::create(net::lan_provider_id, opts);
    const auto t0 = clock_type::now();
    const auto found = await_step(
        s->search(chat_application(), 0ms, [] { return std::optional<std::string>(""); }),
        "search");
    ms.push_back(seconds_since(t0) * 1000);
    if (found.rooms.empty()) throw std::runtime_error("search found no room");
  }
  return percentile(ms, 50);
}

// From the signal until the last member of the room has removed the child.
double median_detect_ms(bench_room& room, const settings& s, int signal, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto child = child_member(room, s.peer_binary);
    room.wait([] { return false; }, 300ms);  // let the greetings pass
    std::vector<std::uint64_t> before;
    for (auto& m : room.members()) before.push_back(m.removals);
    const auto t0 = clock_type::now();
    child->signal(signal);
    const bool all = room.wait(
        [&] {
          for (std::size_t k = 0; k < before.size(); ++k)
            if (room.members()[k].removals == before[k]) return false;
          return true;
        },
        30s);
    if (!all) throw std::runtime_error("a member never learnt that the child had gone");
    ms.push_back(seconds_since(t0) * 1000);
  }
  return percentile(ms, 50);
}

// The site key's derivation at log-in (argon2id), median of three.
void key_derivation() {
  report({"key_derivation",
          {},
          median_ms(3, [] { (void)net::derive_site_key("ENTRY PASSWORD"); }),
          std::nullopt,
          "ms"});
}

// Search, join and memory of a room of one engine system; for "engine" also how fast the room
// learns of a killed or frozen member.
void engine_extras(const settings& s, const std::string& system) {
  const std::vector<std::pair<std::string, std::string>> label{{"system", system}};
  std::map<int, double> join_ms;
  for (const int n : {2, 10, 50}) {
    const long rss_before = resident_bytes();
    bench_room room(engine_options(system));
    room.create("bench");
    for (int i = 1; i < n; ++i) room.join();
    if (!room.settled(60s)) throw std::runtime_error("the room never listed everybody");
    const long rss_after = resident_bytes();
    const double players = n;
    if (n == 2)
      report({"search",
              {{"players", players}},
              median_search_ms(room.options()),
              std::nullopt,
              "ms",
              label});

    // The last member leaves and joins again: a join into a room of n players.
    // Where it goes: until the room is open (connection, TLS handshake, hello and welcome), then
    // the player's creation (one more exchange with the host).
    std::vector<double> joins, opens;
    for (int i = 0; i < 15; ++i) {
      joins.push_back(room.rejoin(room.members().size() - 1) * 1000);
      opens.push_back(room.last_open_seconds() * 1000);
    }
    join_ms[n] = percentile(joins, 50);
    report({"join_open", {{"players", players}}, percentile(opens, 50), std::nullopt, "ms", label});
    report({"join",
            {{"players", players}},
            join_ms[n],
            n == 2 ? std::nullopt : std::optional(join_ms[2]),
            "ms",
            label});
    if (n == 50) {
      // Every session of the full mesh lives here, so each link is counted at both of its ends.
      const double grown = static_cast<double>(rss_after - rss_before);
      report({"rss", {{"players", players}}, grown / n / 1024, std::nullopt, "KiB/session", label});
      report({"rss_per_link",
              {{"players", players}},
              grown / (n * (n - 1) / 2) / 1024,
              std::nullopt,
              "KiB/link",
              label});
      report(target{"target_join_50_vs_2",
                    join_ms[50] / join_ms[2],
                    5,
                    "x",
                    limit_kind::at_most,
                    {{"players", players}},
                    label});
    }
    if (system != "engine") continue;
    if (n == 10) {
      auto child = child_member(room, s.peer_binary);
      room.wait([] { return false; }, 300ms);
      report({"rss_process",
              {{"players", players + 1}},
              resident_bytes(child->pid()) / 1024.0,
              std::nullopt,
              "KiB"});
    }
    report({"detect_kill",
            {{"players", players + 1}},
            median_detect_ms(room, s, SIGKILL, 3),
            std::nullopt,
            "ms"});
    if (n == 10)
      report({"detect_freeze",
              {{"players", players + 1}},
              median_detect_ms(room, s, SIGSTOP, 1),
              std::nullopt,
              "ms"});
  }
}

// The message server's liveness with the default times: from a member's death (or freeze) until
// every other member of a room of 11 has removed it.
void server_extras(const settings& s) {
  message_server_room room(bench_room_options(), 10, 10);
  room.create("bench");
  if (auto failure = room.grow(10, clock_type::now() + 120s); !failure.empty())
    throw std::runtime_error(failure);
  if (!room.local().settled(60s))
    throw std::runtime_error("the room on the server never listed everybody");
  const std::vector<std::pair<std::string, std::string>> label{{"system", "nats"}};
  report({"detect_kill",
          {{"players", 11}},
          median_detect_ms(room.local(), s, SIGKILL, 3),
          std::nullopt,
          "ms",
          label});
  report({"detect_freeze",
          {{"players", 11}},
          median_detect_ms(room.local(), s, SIGSTOP, 1),
          std::nullopt,
          "ms",
          label});
}

int run(const std::vector<std::string>& args) {
  settings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--peer" && has_value)
      s.peer_binary = args[++i];
    else if (a == "--samples" && has_value)
      s.plan.samples = std::stoi(args[++i]);
    else if (a == "--lines" && has_value)
      s.plan.lines = std::stoi(args[++i]);
    else if (a == "--window" && has_value)
      s.plan.window = std::stoi(args[++i]);
    else if (a == "--systems" && has_value)
      s.systems = split(args[++i]);
    else if (a == "--sizes" && has_value)
      s.sizes = number_list(args[++i]);
    else if (a == "--fanout-only")
      s.extras = false;
    else {
      std::fprintf(stderr,
                   "usage: zvenira-bench room [--sizes 2,10,50,200] [--systems "
                   "engine,engine-plain,engine-threads,nats,tcp,ngircd,mosquitto]\n"
                   "                          [--samples N] [--lines N] [--window N] [--peer PATH] "
                   "[--fanout-only]\n");
      return 2;
    }
  }
  raise_descriptor_limit();
  fanout(s);
  if (!s.extras) return 0;
  key_derivation();
  for (const auto& system : s.systems)
    if (system.starts_with("engine")) engine_extras(s, system);
  if (std::find(s.systems.begin(), s.systems.end(), "nats") != s.systems.end()) server_extras(s);
  return 0;
}

ZV_BENCH_MODE("room", run);

}  // namespace
}  // namespace zv::bench
