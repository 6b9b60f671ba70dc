/*
 * Spreads the members of one room over this process and a chain of worker processes, and holds the
 * loop that each worker runs. The parent writes one-line commands (join, settle, say) to a
 * worker's input; the worker answers on its output and sends its counts whenever they change. What
 * the parent knows of a worker is what room_worker::take() last read, so totals are as fresh as
 * the last reading of news. The order is create(), grow(), settle(), then the fan-out calls,
 * because broken() compares with counts that settle() stores. The same file starts and stops the
 * message server that a room can be kept on.
 */
#include "bench/room/EngineRoom.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <thread>
#include <csignal>

#include "bench/Mode.h"
#include "chat/ChatMessage.h"
#include "platform/net/io_pool.h"

namespace zv::bench {

namespace {
using namespace std::chrono_literals;

// Built on the first call and reused, so that a send is not charged with making the text.
const chat::TChatMessage& bench_record() {
  static const auto r = chat::MakeTextRecord(3, "bench", std::string(chat::kTextMax, 'x'));
  return r;
}

// The smallest message count, leaving out the member at index `skip`; pass members.size() to leave
// out nobody. With no member left to look at, the result is the largest 64-bit value, which drops
// out of a later std::min.
std::uint64_t least_of(std::vector<member>& members, std::size_t skip) {
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < members.size(); ++i)
    if (i != skip) least = std::min(least, members[i].messages);
  return least;
}
}  // namespace

net::options bench_room_options() {
  // Binding to port 0 makes the kernel choose an unused UDP port, and getsockname() tells which
  // one it was.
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

// --- The parent's view of one worker ------------------------------------------------------------

class room_worker {
 public:
  room_worker(const net::options& opts, const bench_venue& where, const net::guid& room)
      : process_(arguments(opts, where, room), {.pipe_in = true, .pipe_out = true}),
        reader_(process_.out()) {
    // take() is called on every worker whether or not it has written, so reading an empty pipe
    // must not block.
    fcntl(process_.out(), F_SETFL, fcntl(process_.out(), F_GETFL) | O_NONBLOCK);
  }

  // The worker's sessions take the room's options and venue: the same discovery port, TLS or plain
  // links, one shared I/O thread or a thread each, the LAN or a message server.
  static std::vector<std::string> arguments(const net::options& opts, const bench_venue& where,
                                            const net::guid& room) {
    std::vector<std::string> args{
        own_folder() + "/zvenira-bench",     "room-worker", "--port",
        std::to_string(opts.discovery_port), "--room",      room.to_string()};
    if (opts.plain_links) args.push_back("--plain");
    // A worker makes a shared I/O pool unless told otherwise, so the absence of one has to be
    // passed on as a flag.
    if (!opts.io) args.push_back("--threads");
    if (!where.on_the_lan())
      args.insert(args.end(),
                  {"--provider", where.provider.to_string(), "--address", where.address});
    return args;
  }

  int fd() const { return process_.out(); }
  pid_t pid() const { return process_.pid(); }
  // False once the worker is gone. True means only that the line was written: any answer arrives
  // later through take().
  bool command(const std::string& line) {
    if (!gone_.empty()) return false;
    if (!process_.write_in(line + "\n")) gone_ = "its input closed (" + ending() + ")";
    return gone_.empty();
  }
  // Reads what arrived; false once the worker has gone (gone() says how).
  bool take() {
    if (!gone_.empty()) return false;
    if (!reader_.fill()) {
      gone_ = ending();
      return false;
    }
    for (std::string line; reader_.next(line);) {
      std::istringstream in(line);
      std::string what;
      in >> what;
      // "m 4 12 0 0 T" reads as: the member with fewest lines has 4, all members together 12, no
      // removals, no lost sessions, found at tick T.
      if (what == "m") {
        std::int64_t at = 0;
        in >> least >> total >> removed >> lost >> at;
        // The ticks are of the worker's steady_clock, which on Linux counts from the same origin
        // in every process, so they compare with the parent's own times.
        least_at = clock_type::time_point(clock_type::duration(at));
      } else if (what == "joined")
        in >> members, ++answers;
      else if (what == "failed") {
        in >> members;
        std::getline(in, failure);
        // A failed join is an answer too; otherwise grow() would wait for it until the deadline.
        ++answers;
      } else if (what == "settled")
        settled = true;
    }
    return true;
  }
  const std::string& gone() const { return gone_; }

  std::uint64_t least = 0, total = 0, removed = 0, lost = 0;
  clock_type::time_point least_at;  // when the worker found its members' least count at `least`
  std::size_t members = 0;
  int answers = 0;      // answers to join commands
  std::string failure;  // why its last join stopped
  bool settled = false;

 private:
  // Waits up to 2 s for the process to end, so this can hold up the caller. An empty result from
  // wait_end() is taken as a process still running but silent.
  std::string ending() {
    const std::string how = process_.wait_end(2s);
    return "the worker process " + (how.empty() ? std::string("stopped answering") : how);
  }
  // Must stay declared before reader_, which is built from this process's output descriptor.
  child_process process_;
  line_reader reader_;
  std::string gone_;
};

// --- The room -----------------------------------------------------------------------------------

engine_room::engine_room(net::options opts, std::size_t local_cap, std::size_t per_worker,
                         bench_venue where)
    : local_(opts, std::move(where)),
      local_cap_(std::max<std::size_t>(local_cap, 1)),
      per_worker_(std::max<std::size_t>(per_worker, 1)) {}

// Defined here because the header only declares room_worker, and destroying the vector of
// unique_ptr needs the full type. The workers are destroyed before local_, which is declared ahead
// of them.
engine_room::~engine_room() = default;

void engine_room::create(const std::string& name) {
  local_.create(name);
  // The host is the first player.
  players_ = 1;
}

// Stops at the first worker that is gone, so those after it are not read in this call.
std::string engine_room::take_news() {
  for (auto& w : workers_) {
    w->take();
    if (!w->gone().empty()) return w->gone();
  }
  return "";
}

template <typename Done>
std::string engine_room::await(Done done, clock_type::time_point deadline, const char* what) {
  // `done` is tested before the deadline, so a condition met at the last moment still counts as
  // success. Each wait is cut to 100 ms so that `done` is looked at again even when nothing rings.
  for (;;) {
    local_.drain();
    if (const auto failure = take_news(); !failure.empty()) return failure;
    if (done()) return "";
    if (clock_type::now() >= deadline) return std::string("timed out ") + what;
    wait(std::min(deadline, clock_type::now() + 100ms));
  }
}

// Fills this process first, then one worker after another. With local_cap 10, per_worker 20 and 45
// players, the host and 9 more live here, the first worker takes 20 and the second 15. The
// deadline is applied while waiting for a worker's answer, not between local joins.
std::string engine_room::grow(std::size_t players, clock_type::time_point deadline) {
  while (players_ < players) {
    if (local_.members().size() < local_cap_) {
      // The sender (the last member of this process) runs on an I/O thread apart from the one
      // that reads for every receiver, as a baseline's sender writes from a thread other than
      // its reader's.
      const bool sender = local_.members().size() + 1 == std::min(local_cap_, players);
      auto apart = local_.options();
      apart.io.reset();
      try {
        local_.join(sender && local_.options().io ? &apart : nullptr);
      } catch (const std::exception& e) {
        // Relies on join() having put the new member in the list before it throws; a half-joined
        // member left there would be counted and sent from.
        local_.members().pop_back();
        return e.what();
      }
      ++players_;
      continue;
    }
    if (workers_.empty() || workers_.back()->members >= per_worker_)
      workers_.push_back(
          std::make_unique<room_worker>(local_.options(), local_.venue(), local_.instance()));
    room_worker& w = *workers_.back();
    const std::size_t count = std::min(players - players_, per_worker_ - w.members);
    // take() changes these fields during the wait below, so the old values are kept to recognise
    // the new answer and to work out how many joined.
    const int answers = w.answers;
    const std::size_t before = w.members;
    w.settled = false;
    if (!w.command("join " + std::to_string(count))) return w.gone();
    const auto failure = await([&] { return w.answers > answers; }, deadline, "joining");
    // Counted before either failure is returned: if 5 were asked for and the worker stopped at 3,
    // those 3 are in the room and players_ must include them.
    players_ += w.members - before;
    if (!failure.empty()) return failure;
    if (!w.failure.empty()) return w.failure;
  }
  return "";
}

// Each worker is given the size of the whole room, not its own share, since its members must list
// everybody.
std::string engine_room::settle(clock_type::time_point deadline) {
  for (auto& w : workers_) {
    w->settled = false;
    if (!w->command("settle " + std::to_string(players_))) return w->gone();
  }
  auto failure = await(
      [&] {
        return local_.is_settled(players_) && std::all_of(workers_.begin(), workers_.end(),
                                                          [](const auto& w) { return w->settled; });
      },
      deadline, "waiting for every member to list everybody");
  // Removals and losses up to here belong to filling the room; broken() subtracts them and reports
  // only what came after.
  settled_removals_ = removals();
  settled_lost_ = lost();
  return failure;
}

// Returns before the workers have sent anything. A worker that cannot be reached shows up at the
// next reading of news.
void engine_room::say_all() {
  for (auto& m : local_.members()) m.session->send(0, bench_record());
  for (auto& w : workers_) w->command("say");
}

// A running total that is never reset, so compare two readings: one say_all() in a room of 4
// should add 4 * 3 = 12.
std::uint64_t engine_room::deliveries() {
  local_.drain();
  take_news();
  std::uint64_t n = 0;
  for (auto& m : local_.members()) n += m.messages;
  for (auto& w : workers_) n += w->total;
  return n;
}

// Does not drain or read news itself, and neither does lost(): both add up what the last such call
// left.
std::uint64_t engine_room::removals() {
  std::uint64_t n = 0;
  for (auto& m : local_.members()) n += m.removals;
  for (auto& w : workers_) n += w->removed;
  return n;
}

std::uint64_t engine_room::lost() {
  std::uint64_t n = 0;
  for (auto& m : local_.members()) n += m.lost ? 1 : 0;
  for (auto& w : workers_) n += w->lost;
  return n;
}

// Covers this process and the workers; a message server's memory is not included.
long engine_room::resident_total() {
  long total = resident_bytes(getpid());
  for (auto& w : workers_) total += resident_bytes(w->pid());
  return total;
}

// Needs create() first: back() on an empty list is undefined.
void engine_room::send_line() { local_.members().back().session->send(0, bench_record()); }

// How many lines every receiver has: local counts 7, 9 and the sender's, with a worker's least at
// 6, give 6. The sender is skipped because its own count would hold the minimum down. If it is the
// only member here, the workers alone decide.
std::uint64_t engine_room::lines_everywhere() {
  local_.drain();
  take_news();
  auto least = least_of(local_.members(), local_.members().size() - 1);
  for (auto& w : workers_) least = std::min(least, w->least);
  return least;
}

// Workers that are gone are left out: a pipe at its end polls as ready at once and would turn
// every wait into a busy loop.
void engine_room::wait(clock_type::time_point deadline) {
  std::vector<pollfd> fds;
  for (auto& w : workers_)
    if (w->gone().empty()) fds.push_back({w->fd(), POLLIN, 0});
  local_.any().wait_until(deadline, fds);
}

std::string engine_room::broken() {
  const auto removed = removals() - settled_removals_, gone = lost() - settled_lost_;
  if (!removed && !gone) return "";
  return std::to_string(removed) + " removals seen by the members, " + std::to_string(gone) +
         " sessions lost";
}

// The moment the slowest worker reported at least `lines`: stamps of 100 and 140 give 140. Nothing
// is returned without workers or while one is behind. Each news line replaces the stamp, so ask
// before further lines are sent.
std::optional<clock_type::time_point> engine_room::relayed_at(std::uint64_t lines) {
  if (workers_.empty()) return std::nullopt;
  clock_type::time_point last;
  for (auto& w : workers_) {
    if (w->least < lines) return std::nullopt;
    last = std::max(last, w->least_at);
  }
  return last;
}

std::vector<pid_t> engine_room::helpers() const {
  std::vector<pid_t> pids;
  for (auto& w : workers_) pids.push_back(w->pid());
  return pids;
}

// --- A room on a message server ----------------------------------------------------------------

struct message_server_process::impl {
  temp_folder folder;
  std::uint16_t port = free_tcp_port();
  // Declared last and so destroyed first: the store folder outlasts the process that writes to it.
  std::unique_ptr<child_process> process;
};

message_server_process::message_server_process() : impl_(std::make_unique<impl>()) {
  impl_->process = std::make_unique<child_process>(
      std::vector<std::string>{"/usr/sbin/nats-server", "-a", "127.0.0.1", "-p",
                               std::to_string(impl_->port), "-js", "-sd", impl_->folder.path()},
      child_process::io{.quiet = true});
  // Ready once it accepts connections.
  const auto deadline = clock_type::now() + 20s;
  for (;;) {
    // A fresh socket for each try, since one whose connect failed cannot be relied on for another.
    // A server that has exited ends the loop at once instead of using up the 20 s.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(impl_->port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return;
    if (!impl_->process->running() || clock_type::now() > deadline)
      throw std::runtime_error("nats-server did not start listening on port " +
                               std::to_string(impl_->port));
    std::this_thread::sleep_for(20ms);
  }
}

// SIGTERM lets the server shut down by itself; SIGKILL follows if it has not ended within 5 s.
message_server_process::~message_server_process() {
  impl_->process->signal(SIGTERM);
  if (impl_->process->wait_end(5s).empty()) impl_->process->signal(SIGKILL);
}

std::string message_server_process::url() const {
  return "nats://127.0.0.1:" + std::to_string(impl_->port);
}
pid_t message_server_process::pid() const { return impl_->process->pid(); }

// server_holder is the first base, so the server is already listening when its url() is read here,
// and it is destroyed after engine_room. Swapping the bases would break both.
message_server_room::message_server_room(net::options opts, std::size_t local_cap,
                                         std::size_t per_worker)
    : engine_room(opts, local_cap, per_worker, {net::server_provider_id, server_.url()}) {}

std::vector<pid_t> message_server_room::helpers() const {
  auto pids = engine_room::helpers();
  pids.push_back(server_.pid());
  return pids;
}

// --- The worker process
// ---------------------------------------------------------------------------

namespace {

// Written straight to the descriptor, so no stdio buffer delays it. Standard output is the channel
// to the parent, which is why messages for people go to stderr.
void say(const std::string& line) {
  const std::string data = line + "\n";
  [[maybe_unused]] const auto n = write(STDOUT_FILENO, data.data(), data.size());
}

// Each turn drains the sessions, reports changed counts, answers a pending settle, then waits for
// a ring or a command. The loop ends when the parent closes the input.
int run_worker(const std::vector<std::string>& args) {
  // The port chosen here is replaced by --port: the members must search on the parent's port to
  // find its room.
  net::options opts = bench_room_options();
  opts.io = std::make_shared<net::io_pool>();
  std::optional<net::guid> room_id;
  bench_venue where;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--port" && has_value)
      opts.discovery_port = static_cast<std::uint16_t>(std::stoi(args[++i]));
    else if (args[i] == "--room" && has_value)
      room_id = net::guid::parse(args[++i]);
    else if (args[i] == "--provider" && has_value)
      where.provider = net::guid::parse(args[++i]).value_or(net::guid{});
    else if (args[i] == "--address" && has_value)
      where.address = args[++i];
    else if (args[i] == "--plain")
      opts.plain_links = true;
    else if (args[i] == "--threads")
      opts.io.reset();
  }
  if (!room_id) {
    std::fprintf(
        stderr,
        "usage: zvenira-bench room-worker --port N --room GUID [--plain] [--threads] (started by "
        "the room modes)\n");
    return 2;
  }
  // Done before any session exists, as every member opens a link to every other one.
  raise_descriptor_limit();
  bench_room room(opts, where);
  room.adopt(*room_id);
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  line_reader input(STDIN_FILENO);
  // The room size to wait for; 0 when no settle is pending.
  std::size_t settle_at = 0;
  std::string last_news;
  for (bool open = true; open;) {
    room.drain();
    auto& members = room.members();
    std::uint64_t total = 0, removed = 0, lost = 0;
    for (auto& m : members) total += m.messages, removed += m.removals, lost += m.lost ? 1 : 0;
    // Without the test for an empty worker, least_of() would return its largest value and the
    // parent would take every line as received.
    const auto least = members.empty() ? 0 : least_of(members, members.size());
    std::string news = "m " + std::to_string(least) + " " + std::to_string(total) + " " +
                       std::to_string(removed) + " " + std::to_string(lost);
    // With the moment the news was found (the parent tells the pipe's hop from the rest).
    if (news != last_news)
      say((last_news = news) + " " + std::to_string(clock_type::now().time_since_epoch().count()));
    // Comes after the counts on purpose: a parent that reads "settled" has already read the counts
    // of this turn, which settle() stores as its starting point.
    if (settle_at && room.is_settled(settle_at)) {
      say("settled");
      settle_at = 0;
    }

    // The wait ends after 1 s at the latest. POLLHUP counts as input so that a closed pipe reaches
    // fill(), which then ends the loop; lines already read are still carried out.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    room.any().wait_until(clock_type::now() + 1s, {&in, 1});
    if (!(in.revents & (POLLIN | POLLHUP))) continue;
    open = input.fill();
    for (std::string line; input.next(line);) {
      std::istringstream command(line);
      std::string what;
      command >> what;
      if (what == "join") {
        std::size_t count = 0;
        command >> count;
        std::string failure;
        // Stops at the first failure. No news is sent during the whole batch, so the parent hears
        // nothing until the answer.
        for (std::size_t i = 0; i < count && failure.empty(); ++i) {
          try {
            room.join();
          } catch (const std::exception& e) {
            room.members().pop_back();
            failure = e.what();
          }
        }
        // Gives the number of members now in this worker, not the number just added: after 3
        // members, a join of 2 answers "joined 5".
        say((failure.empty() ? "joined " : "failed ") + std::to_string(room.members().size()) +
            (failure.empty() ? "" : " " + failure));
      } else if (what == "settle") {
        command >> settle_at;
      } else if (what == "say") {
        for (auto& m : room.members()) m.session->send(0, bench_record());
      }
    }
  }
  return 0;
}

}  // namespace

// The name must match the first argument that room_worker::arguments() passes.
ZV_BENCH_MODE("room-worker", run_worker);

}  // namespace zv::bench
