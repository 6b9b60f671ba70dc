#pragma once
// A room too big for one process's descriptors (every member holds a link to every other one):
// its members are shared among forked worker processes, which talk to the parent over pipes.
// The fork happens while the benchmark runs no other thread.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/Report.h"
#include "bench/room/Room.h"
#include "chat/ChatMessage.h"

namespace zv::bench {

namespace big_room_detail {

inline void write_line(int fd, const std::string& line) {
  const std::string data = line + "\n";
  [[maybe_unused]] const auto n = write(fd, data.data(), data.size());
}

// One line from fd, or "" at end of input or after the timeout.
inline std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = clock_type::now() + timeout;
  for (char c;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    if (read(fd, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

// Every member of this process sends one record to all; the records its members then get.
inline std::uint64_t exchange(bench_room& room, std::size_t total, const chat::TChatMessage& record) {
  auto& members = room.members();
  room.drain();
  std::uint64_t before = 0;
  std::vector<std::uint64_t> before_each;
  for (auto& m : members) before += m.messages, before_each.push_back(m.messages);
  for (auto& m : members) m.session->send(0, record);
  const std::uint64_t expected = members.size() * (total - 1);
  const auto got = [&] {
    std::uint64_t n = 0;
    for (auto& m : members) n += m.messages;
    return n - before;
  };
  room.wait([&] { return got() >= expected; }, std::chrono::seconds(30));
  if (got() < expected) {
    std::vector<std::uint64_t> short_by;
    for (auto& m : members) short_by.push_back(total - 1 - (m.messages - before_each[&m - members.data()]));
    std::string list;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (short_by[i]) list += " " + std::to_string(members[i].id) + ":-" + std::to_string(short_by[i]);
    std::fprintf(stderr, "room: records missing (player:count):%s\n", list.c_str());
  }
  return got();
}

}  // namespace big_room_detail

// Every player sends one line to all: total * (total - 1) deliveries are expected.
inline void measure_big_room(int total, int processes, const chat::TChatMessage& record, net::options opts) {
  using namespace big_room_detail;
  using namespace std::chrono_literals;
  const int share = total / processes;
  struct worker {
    pid_t pid;
    int command, result;
  };
  std::vector<worker> workers;
  for (int k = 1; k < processes; ++k) {
    int command[2], result[2];
    if (pipe(command) != 0 || pipe(result) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
      close(command[1]);
      close(result[0]);
      int code = 0;
      try {
        bench_room room(opts);
        const auto instance = net::guid::parse(read_line(command[0], 60s));
        if (!instance) _exit(1);
        room.adopt(*instance);
        for (int i = 0; i < share; ++i) room.join();
        write_line(result[1], "joined");
        write_line(result[1], room.settled(90s, total) ? "ready" : "unsettled");
        if (read_line(command[0], 300s) != "go") _exit(1);
        write_line(result[1], std::to_string(exchange(room, total, record)));
        read_line(command[0], 60s);  // stay in the room until everybody has counted
      } catch (const std::exception& e) {
        std::fprintf(stderr, "room worker %d: %s\n", k, e.what());
        code = 1;
      }
      std::fflush(stdout);
      _exit(code);
    }
    close(command[0]);
    close(result[1]);
    workers.push_back({pid, command[1], result[0]});
  }

  const auto t0 = clock_type::now();
  std::uint64_t delivered = 0;
  bool settled = true;
  {
    bench_room room(opts);
    room.create("big");
    for (int i = 1; i < total - share * (processes - 1); ++i) room.join();
    // One worker at a time, as players arrive one by one; the parent keeps its members polled.
    for (auto& w : workers) {
      write_line(w.command, room.instance().to_string());
      const auto deadline = clock_type::now() + 120s;
      for (pollfd p{w.result, POLLIN, 0}; poll(&p, 1, 0) == 0 && clock_type::now() < deadline;)
        room.wait([] { return false; }, 20ms);
      settled = read_line(w.result, 1s) == "joined" && settled;
    }
    settled = room.settled(90s, static_cast<std::size_t>(total)) && settled;
    for (auto& w : workers) settled = read_line(w.result, 100s) == "ready" && settled;
    report({"room_fill", {{"players", static_cast<double>(total)}}, seconds_since(t0), std::nullopt, "s"});
    if (!settled) std::fprintf(stderr, "room: the room of %d never listed everybody\n", total);

    for (auto& w : workers) write_line(w.command, "go");
    delivered = exchange(room, static_cast<std::size_t>(total), record);
    for (auto& w : workers) {
      const auto line = read_line(w.result, 120s);
      delivered += line.empty() ? 0 : std::stoull(line);
    }
    for (auto& w : workers) write_line(w.command, "done");
  }
  for (auto& w : workers) {
    waitpid(w.pid, nullptr, 0);
    close(w.command);
    close(w.result);
  }
  const double expected = static_cast<double>(total) * (total - 1);
  report({"room200_delivered", {{"players", static_cast<double>(total)}, {"expected", expected}},
          static_cast<double>(delivered), std::nullopt, "records"});
}

}  // namespace zv::bench
