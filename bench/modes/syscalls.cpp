// zvenira-bench syscalls: what one member costs the machine in system calls and wake-ups,
// counted by strace on a zvenira-peer process in rooms of 10, 50 and 100 (the other members are
// engine sessions of this process): idle, per line received (one at a time, and in a burst) and
// per line sent. Also the idle room's CPU time per member, from this process's rusage.
#include <sys/time.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/ChildMember.h"
#include "bench/room/EngineRoom.h"
#include "chat/ChatMessage.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

struct settings {
  std::string peer_binary = peer_binary_beside_us();
  std::vector<int> sizes = {10, 50, 100};
  std::chrono::seconds idle{10};
  int lines = 1000;
};

double wall_now() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// One traced call: its start on the wall clock (as strace -ttt prints it), its name, its line.
struct call {
  double at;
  std::string name;
  std::string text;
};

std::vector<call> read_trace(const std::string& file) {
  std::vector<call> calls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string pid, at, rest;
    fields >> pid >> at;
    std::getline(fields, rest);
    if (rest.size() < 2 || rest[1] == '<' || rest[1] == '-' || rest[1] == '+')
      continue;  // resumed, signal, exit
    const auto paren = rest.find('(');
    if (paren == std::string::npos) continue;
    calls.push_back({std::stod(at), rest.substr(1, paren - 1), rest});
  }
  return calls;
}

struct counts {
  double calls = 0, wakeups = 0, reads = 0, empty_reads = 0, writes = 0;
};

// Calls in [from, to], without the process's own standard input and output (the benchmark's
// channel to it, which the chat window does not have).
counts count(const std::vector<call>& calls, double from, double to) {
  counts c;
  for (const auto& k : calls) {
    if (k.at < from || k.at > to) continue;
    const bool stdio = (k.name == "read" && k.text.find("read(0,") != std::string::npos) ||
                       (k.name == "write" && k.text.find("write(1,") != std::string::npos);
    if (stdio) continue;
    c.calls += 1;
    if (k.name == "epoll_wait" || k.name == "poll" || k.name == "ppoll" ||
        (k.name == "futex" && k.text.find("FUTEX_WAIT") != std::string::npos))
      c.wakeups += 1;
    if (k.name == "read" || k.name == "recvmsg" || k.name == "readv" || k.name == "recvfrom") {
      c.reads += 1;
      if (k.text.find("= -1 EAGAIN") != std::string::npos) c.empty_reads += 1;
    }
    if (k.name == "write" || k.name == "sendmsg" || k.name == "writev" || k.name == "sendto")
      c.writes += 1;
  }
  return c;
}

void report_counts(const std::string& phase, int players, const counts& c, double per,
                   const std::string& unit) {
  const std::vector<std::pair<std::string, std::string>> label{{"phase", phase}};
  const double n = players;
  report({"syscalls", {{"players", n}}, c.calls / per, std::nullopt, unit, label});
  report({"wakeups", {{"players", n}}, c.wakeups / per, std::nullopt, unit, label});
  report({"reads", {{"players", n}}, c.reads / per, std::nullopt, unit, label});
  report({"reads_empty", {{"players", n}}, c.empty_reads / per, std::nullopt, unit, label});
  report({"writes", {{"players", n}}, c.writes / per, std::nullopt, unit, label});
}

// Every member's count of lines so far.
std::vector<std::uint64_t> line_counts(bench_room& room) {
  room.drain();
  std::vector<std::uint64_t> c;
  for (auto& m : room.members()) c.push_back(m.messages);
  return c;
}

// Waits until every member of this process (but the sender, if any) has `more` lines more.
bool wait_lines(bench_room& room, const std::vector<std::uint64_t>& base, std::uint64_t more,
                std::size_t sender) {
  return room.wait(
      [&] {
        for (std::size_t i = 0; i < room.members().size(); ++i)
          if (i != sender && room.members()[i].messages < base[i] + more) return false;
        return true;
      },
      60s);
}

// Returns the idle syscalls a second of the traced member.
double measure(int players, const settings& s) {
  const temp_folder folder;
  const std::string trace = folder.path() + "/trace";
  bench_room room(bench_room_options());
  room.create("syscalls");
  for (int i = 2; i < players; ++i) room.join();
  if (!room.settled(120s)) throw std::runtime_error("the room never listed everybody");
  auto child =
      child_member(room, s.peer_binary, {"/usr/bin/strace", "-f", "-ttt", "-qq", "-o", trace});
  room.wait([] { return false; }, 2s);  // the greetings pass

  // Idle: nobody says anything.
  const double cpu0 = own_cpu_seconds();
  const double idle_from = wall_now();
  room.wait([] { return false; }, s.idle);
  const double idle_to = wall_now();
  const double idle_cpu = own_cpu_seconds() - cpu0;

  // Lines received one at a time: each reaches every member before the next.
  const auto& record = chat::MakeTextRecord(3, "bench", std::string(chat::kTextMax, 'x'));
  auto& sender = room.members().back();
  const std::size_t sender_index = room.members().size() - 1;
  auto base = line_counts(room);
  const double one_from = wall_now();
  for (int i = 1; i <= s.lines; ++i) {
    sender.session->send(0, record);
    if (!wait_lines(room, base, i, sender_index)) throw std::runtime_error("a line was lost");
    // The traced member is slower than the others: give it the time to take the line alone.
    std::this_thread::sleep_for(1ms);
  }
  room.wait([] { return false; }, 500ms);
  const double one_to = wall_now();

  // A burst: every line at once.
  base = line_counts(room);
  const double burst_from = wall_now();
  for (int i = 0; i < s.lines; ++i) sender.session->send(0, record);
  if (!wait_lines(room, base, s.lines, sender_index))
    throw std::runtime_error("a line of the burst was lost");
  room.wait([] { return false; }, 2s);
  const double burst_to = wall_now();

  // Lines sent by the traced member, all at once.
  base = line_counts(room);
  std::string says;
  for (int i = 0; i < s.lines; ++i) says += "say x\n";
  const double sent_from = wall_now();
  child->write_in(says);
  if (!wait_lines(room, base, s.lines, room.members().size()))
    throw std::runtime_error("a sent line was lost");
  const double sent_to = wall_now();

  child->close_in();  // it leaves; strace ends with it
  if (child->wait_end(30s).empty()) throw std::runtime_error("the traced member did not end");
  const auto calls = read_trace(trace);
  const double idle_seconds = idle_to - idle_from;
  const counts idle = count(calls, idle_from, idle_to);
  report_counts("idle", players, idle, idle_seconds, "1/s");
  report_counts("received_one_at_a_time", players, count(calls, one_from, one_to), s.lines,
                "1/line");
  report_counts("received_in_a_burst", players, count(calls, burst_from, burst_to), s.lines,
                "1/line");
  report_counts("sent_in_a_burst", players, count(calls, sent_from, sent_to), s.lines, "1/line");
  // The other members live here: the idle room's CPU per member.
  report({"idle_cpu_per_member",
          {{"players", double(players)}},
          idle_cpu / idle_seconds / (players - 1) * 1e6,
          std::nullopt,
          "us/s"});
  report({"idle_room_syscalls_estimate",
          {{"players", double(players)}},
          idle.calls / idle_seconds * players,
          std::nullopt,
          "1/s"});
  return idle.calls / idle_seconds;
}

int run(const std::vector<std::string>& args) {
  settings s;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes")
      s.sizes = number_list(args[i + 1]);
    else if (args[i] == "--peer")
      s.peer_binary = args[i + 1];
    else if (args[i] == "--idle-s")
      s.idle = std::chrono::seconds(std::stol(args[i + 1]));
    else if (args[i] == "--lines")
      s.lines = std::stoi(args[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: zvenira-bench syscalls [--sizes 10,50,100] [--idle-s N] [--lines N] "
                   "[--peer PATH]\n");
      return 2;
    }
  }
  raise_descriptor_limit();
  std::map<int, double> idle;
  for (const int n : s.sizes) {
    try {
      idle[n] = measure(n, s);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "syscalls: %d players: %s\n", n, e.what());
    }
  }
  // An idle member's cost must not grow with the room: 100 players within 1.5x of 10.
  if (idle[10] > 0 && idle[100] > 0) {
    report(target{"target_idle_syscalls_100_vs_10", idle[100] / idle[10], 1.5});
  }
  return 0;
}

ZV_BENCH_MODE("syscalls", run);

}  // namespace
}  // namespace zv::bench
