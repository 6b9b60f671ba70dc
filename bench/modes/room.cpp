// zvenira-bench room: the room engine against a raw TCP baseline measured in the same run.
// Latency (send to arrival at the receiving owner) and throughput of 288-byte records in rooms
// of 2, 10 and 50 players; search; join of 2 against join of 50; detection of a killed peer;
// resident memory; and a room of 200 that must deliver every record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>

#include "bench/Mode.h"
#include "bench/Report.h"
#include "bench/room/BigRoom.h"
#include "bench/room/ChildPeer.h"
#include "bench/room/RawTcp.h"
#include "bench/room/Room.h"
#include "chat/ChatMessage.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct settings {
  std::string peer_binary;
  int samples = 2000;  // latency samples a room size (after a tenth as many for warm-up)
  int burst = 20000;   // records a throughput run
  std::vector<int> sizes = {2, 10, 50};
  int big_room = 200;
  int big_processes = 4;  // the room's members are shared among this many processes
};

struct link_figures {
  double p50_us = 0, p99_us = 0, per_second = 0;
};

const chat::TChatMessage& bench_record() {
  static const auto r = chat::MakeTextRecord(3, "bench", std::string(chat::kTextMax, 'x'));
  return r;
}

// Each room gets a discovery port of its own, so that rooms never hear one another.
net::options room_options() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  net::options o;
  o.discovery_port = ntohs(a.sin_port);
  o.loopback_only = true;  // measured on loopback; nothing goes out on the machine's network
  return o;
}

// One record in flight at a time; send() puts it on the way, arrived() says whether the
// receiving owner has it, wait() sleeps until there may be news.
template <typename Send, typename Count, typename Wait>
link_figures measure(int samples, int burst, Send send, Count count, Wait wait) {
  const auto one = [&] {
    const auto before = count();
    const auto t0 = clock_type::now();
    send();
    const auto deadline = t0 + 5s;
    while (count() == before)
      if (!wait(deadline) && clock_type::now() >= deadline) throw std::runtime_error("a record was lost");
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
  };
  for (int i = 0; i < samples / 10; ++i) one();
  std::vector<double> latency;
  for (int i = 0; i < samples; ++i) latency.push_back(one());

  const auto before = count();
  const auto t0 = clock_type::now();
  for (int i = 0; i < burst; ++i) send();
  const auto deadline = t0 + 30s;
  while (count() < before + burst && clock_type::now() < deadline) wait(deadline);
  const double got = static_cast<double>(count() - before);
  if (got < burst) std::fprintf(stderr, "room: only %.0f of %d records arrived in 30 s\n", got, burst);
  return {percentile(latency, 50), percentile(latency, 99), got / seconds_since(t0)};
}

link_figures measure_baseline(const settings& s) {
  raw_tcp_pair pair;
  return measure(
      s.samples, s.burst, [&] { pair.send(bench_record().data()); }, [&] { return pair.received(); },
      [&](clock_type::time_point d) { return pair.arrivals().wait_until(d); });
}

// From the last member to the first one that is not the host (the host in a room of two).
link_figures measure_room(bench_room& room, const settings& s) {
  auto& members = room.members();
  member& from = members.back();
  member& to = members.size() > 2 ? members[1] : members[0];
  room.drain();
  return measure(
      s.samples, s.burst, [&] { from.session->send(to.id, bench_record()); },
      [&] {
        bench_room::drain(to);
        return to.messages;
      },
      [&](clock_type::time_point d) { return to.own_bell->wait_until(d); });
}

double median_search_ms(const net::options& opts) {
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    auto s = net::session::create(net::lan_provider_id, opts);
    const auto t0 = clock_type::now();
    const auto found = await_step(s->search(chat_application(), 0ms, [] { return std::optional<std::string>(""); }), "search");
    ms.push_back(seconds_since(t0) * 1000);
    if (found.rooms.empty()) throw std::runtime_error("search found no room");
  }
  return percentile(ms, 50);
}

// A zvenira-peer child joins a room hosted here; the host's count of players goes up.
std::unique_ptr<child_peer> child_member(bench_room& room, const settings& s) {
  auto child = std::make_unique<child_peer>(
      s.peer_binary, std::vector<std::string>{"join", "--room", room.instance().to_string(), "--name", "child",
                                              "--port", std::to_string(room.options().discovery_port),
                                              "--loopback-only"});
  const auto want = room.members().size();
  if (!room.wait([&] { return room.members()[0].session->players().size() == want; }, 20s))
    throw std::runtime_error("the child peer did not join");
  return child;
}

double median_detect_kill_ms(const settings& s) {
  bench_room room(room_options());
  room.create("kill");
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    auto child = child_member(room, s);
    auto& host = room.members()[0];
    room.drain();
    const auto removals = host.removals;
    const auto t0 = clock_type::now();
    child->kill();
    if (!room.wait([&] { return host.removals > removals; }, 30s))
      throw std::runtime_error("the killed peer was never removed");
    ms.push_back(seconds_since(t0) * 1000);
  }
  return percentile(ms, 50);
}

std::string default_peer_binary() {
  // bench/zvenira-bench and tools/peer/zvenira-peer share the build directory.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "tools" / "peer" / "zvenira-peer").string();
}

void raise_descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
}

int run(const std::vector<std::string>& args) {
  settings s;
  s.peer_binary = default_peer_binary();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--peer") s.peer_binary = args[i + 1];
    else if (args[i] == "--samples") s.samples = std::stoi(args[i + 1]);
    else if (args[i] == "--burst") s.burst = std::stoi(args[i + 1]);
    else if (args[i] == "--big") s.big_room = std::stoi(args[i + 1]);
    else if (args[i] == "--big-processes") s.big_processes = std::stoi(args[i + 1]);
    else {
      std::fprintf(stderr, "usage: zvenira-bench room [--peer PATH] [--samples N] [--burst N] [--big N] [--big-processes N]\n");
      return 2;
    }
  }
  raise_descriptor_limit();

  if (s.samples == 0) {  // only the big room
    measure_big_room(s.big_room, s.big_processes, bench_record(), room_options());
    return 0;
  }
  const auto base = measure_baseline(s);
  std::map<int, double> join_ms;
  for (const int n : s.sizes) {
    const long rss_before = resident_bytes();
    bench_room room(room_options());
    room.create("bench");
    for (int i = 1; i < n; ++i) room.join();
    if (!room.settled(60s)) throw std::runtime_error("the room never listed everybody");
    const long rss_after = resident_bytes();
    if (n == 2) report({"search", {{"players", 2}}, median_search_ms(room.options()), std::nullopt, "ms"});

    const auto f = measure_room(room, s);
    report({"latency_p50", {{"players", n}}, f.p50_us, base.p50_us, "us"});
    report({"latency_p99", {{"players", n}}, f.p99_us, base.p99_us, "us"});
    report({"throughput", {{"players", n}}, f.per_second, base.per_second, "records/s"});

    // The last member leaves and joins again: a join into a room of n players.
    std::vector<double> joins;
    for (int i = 0; i < 5; ++i) joins.push_back(room.rejoin(room.members().size() - 1) * 1000);
    join_ms[n] = percentile(joins, 50);
    if (n == s.sizes.back())
      report({"rss", {{"players", n}}, static_cast<double>(rss_after - rss_before) / n / 1024, std::nullopt,
              "KiB/session"});
    if (n == 10) {
      auto child = child_member(room, s);
      room.wait([] { return false; }, 300ms);  // let the greetings pass
      report({"rss_process", {{"players", n + 1}}, child->resident_bytes() / 1024.0, std::nullopt, "KiB"});
    }
  }
  for (const auto& [n, ms] : join_ms)
    report({"join", {{"players", n}}, ms, n == 2 ? std::nullopt : std::optional<double>(join_ms.begin()->second), "ms"});
  report({"detect_kill", {{"players", 2}}, median_detect_kill_ms(s), std::nullopt, "ms"});
  // Last: the workers are forked while no other thread runs.
  measure_big_room(s.big_room, s.big_processes, bench_record(), room_options());
  return 0;
}

int room_mode(const std::vector<std::string>& args) {
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "room: %s\n", e.what());
    return 1;
  }
}

ZV_BENCH_MODE("room", room_mode);

}  // namespace
}  // namespace zv::bench
