// zvenira-bench flooder: a member that sends text lines to everybody as fast as its engine takes
// them (started by the flood mode). It joins, waits for "go" on standard input, floods until its
// input ends, then prints how many lines it sent. Its own memory is kept in check so that a
// receiver that stops reading cannot make it eat the machine: above the limit it waits.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "bench/Mode.h"
#include "bench/Process.h"
#include "bench/Report.h"
#include "bench/room/Room.h"
#include "chat/ChatMessage.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

int run(const std::vector<std::string>& args) {
  net::options opts;
  opts.loopback_only = true;
  std::optional<net::guid> room;
  long limit_mib = 512;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port")
      opts.discovery_port = static_cast<std::uint16_t>(std::stoi(args[i + 1]));
    else if (args[i] == "--room")
      room = net::guid::parse(args[i + 1]);
    else if (args[i] == "--limit-mib")
      limit_mib = std::stol(args[i + 1]);
  }
  if (!room) {
    std::fprintf(stderr,
                 "usage: zvenira-bench flooder --port N --room GUID [--limit-mib 512] (started by "
                 "the flood mode)\n");
    return 2;
  }
  bench_room members(opts);
  members.adopt(*room);
  members.join();
  member& me = members.members().front();
  const auto line = chat::MakeTextRecord(2, "flood", std::string(60, 'f'));

  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  line_reader input(STDIN_FILENO);
  std::string command;
  bool open = true;
  while (open && command != "go") {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    poll(&in, 1, 100);
    open = input.fill();
    while (input.next(command) && command != "go") {
    }
    bench_room::drain(me);
  }
  std::uint64_t sent = 0, waits = 0;
  while (open) {
    for (int i = 0; i < 256; ++i) me.session->send(0, line);
    sent += 256;
    bench_room::drain(me);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) open = input.fill();
    while (open && resident_bytes() > limit_mib * 1048576) {
      ++waits;
      std::this_thread::sleep_for(10ms);
      if (poll(&in, 1, 0) > 0) open = input.fill();
    }
  }
  std::printf("sent %llu waits %llu\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(waits));
  std::fflush(stdout);
  return 0;
}

ZV_BENCH_MODE("flooder", run);

}  // namespace
}  // namespace zv::bench
