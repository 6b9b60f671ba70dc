// zvenira-peer: a headless member of a Звенира room for tests and scripts. It speaks the chat
// record exactly as the chat window does and prints every event as one JSON line.
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "access/Passwords.h"
#include "platform/net/session.h"
#include "platform/text/cp1251.h"
#include "session/Room.h"
#include "tools/peer/Json.h"
#include "tools/peer/KeyFile.h"
#include "tools/peer/Options.h"
#include "tools/peer/Output.h"
#include "tools/peer/PeerRoom.h"

namespace zv::peer {
namespace {

// Every room of the program is a session of this application.
const net::guid& kApplication = session::ApplicationGuid();
// Longer than a join keeps asking a busy host (a minute), so that the engine's own answer comes.
constexpr auto kStepLimit = std::chrono::seconds(90);
// Events taken in one turn of the loop before standard input is looked at again.
constexpr int kEventBatch = 1024;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

template <typename T>
T Await(std::future<T> f, const char* step) {
  if (f.wait_for(kStepLimit) != std::future_status::ready)
    throw Failure(std::string(step) + ": no answer from the engine");
  return f.get();
}

void Check(net::status s, const std::string& step) {
  if (s != net::status::ok) throw Failure(step + ": " + net::to_string(s));
}

// Standard input, read a line at a time without stdio's buffer, so that poll() sees the truth.
class LineReader {
 public:
  // false at end of input; otherwise appends whatever arrived and splits off whole lines.
  bool Fill() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  std::optional<std::string> Next() {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }
  // A last line without its newline, at end of input.
  std::optional<std::string> Rest() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
  }

 private:
  std::string pending_;
};

net::guid ProviderOf(const PeerOptions& o) {
  if (!o.provider) return o.address ? net::address_provider_id : net::lan_provider_id;
  // Short names for scripts, besides the names the wizard shows and the GUIDs.
  if (*o.provider == "lan") return net::lan_provider_id;
  if (*o.provider == "address") return net::address_provider_id;
  if (*o.provider == "nats") return net::server_provider_id;
  for (const auto& p : net::providers())
    if (p.name == *o.provider || p.id.to_string() == *o.provider) return p.id;
  throw Failure("unknown provider: " + *o.provider + " (see zvenira-peer providers)");
}

std::unique_ptr<net::session> OpenSession(const PeerOptions& o) {
  auto s = net::session::create(ProviderOf(o), o.engine);
  if (!s) throw Failure("the provider cannot be used");
  return s;
}

std::vector<net::room_info> Search(net::session& s, const PeerOptions& o) {
  const std::string address = o.address.value_or("");
  auto result = Await(s.search(kApplication, std::chrono::milliseconds(0),
                               [address] { return std::optional<std::string>(address); }),
                      "search");
  Check(result.code, "search");
  return result.rooms;
}

int ListProviders() {
  for (const auto& p : net::providers())
    Print(JsonObject().Add("guid", p.id.to_string()).Add("name", p.name).Str());
  return 0;
}

int ListRooms(const PeerOptions& o) {
  auto s = OpenSession(o);
  for (const auto& r : Search(*s, o))
    Print(JsonObject()
              .Add("guid", r.instance.to_string())
              .Add("name", text::cp1251_to_utf8(r.name))
              .Add("players", r.players)
              .Str());
  return 0;
}

// One line of standard input that carries a secret, without its line end.
std::string SecretLine(LineReader& input, const char* flag, const char* what) {
  std::optional<std::string> line;
  while (!(line = input.Next()))
    if (!input.Fill())
      throw Failure(std::string(flag) + ": the " + what + " line is missing on standard input");
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return *line;
}

// The entry password as the log-in takes it: Windows-1251, under the password test's case rule.
net::site_key EntryKey(LineReader& input, const char* flag) {
  std::string typed = SecretLine(input, flag, "entry password");
  std::string entry = text::utf8_to_cp1251(typed);
  sodium_memzero(typed.data(), typed.size());
  return access::EntrySiteKey(entry);
}

// The site's key comes first: the secrets on standard input are in a fixed order.
void TakeSiteKey(PeerOptions& o, LineReader& input) {
  if (o.entry) o.engine.key = EntryKey(input, "--entry");
  if (o.key_file) o.engine.key = ReadKeyFile(*o.key_file);
}

int PrintSiteKey(LineReader& input) {
  Print(KeyHex(EntryKey(input, "site-key")));
  return 0;
}

// Joins by instance GUID, or by name through a search (the first room of that name). A script
// may start its room and its joiners together, and a busy host answers late: the search is
// repeated for 4 s (or the longest search asked, if longer) before the join gives up. A search
// that nobody answers ends after a quarter of a second; the next one waits a pause that doubles
// up to 2 s, half of it drawn at random, so that a crowd searching together does not flood a busy
// host with probes it answers too late for each of them.
net::open_result JoinRoom(net::session& s, const PeerOptions& o) {
  auto instance = net::guid::parse(o.room);
  if (!instance) {
    const std::string wanted = text::utf8_to_cp1251(o.room);
    const auto now = std::chrono::steady_clock::now();
    const auto give_up =
        now + std::max<std::chrono::milliseconds>(std::chrono::seconds(4), o.engine.search_timeout);
    std::minstd_rand draw(std::random_device{}());
    auto pause = std::chrono::milliseconds(250);
    while (!instance) {
      for (const auto& r : Search(s, o))
        if (r.name == wanted) {
          instance = r.instance;
          break;
        }
      const auto left = give_up - std::chrono::steady_clock::now();
      if (instance || left <= std::chrono::milliseconds(0)) break;
      const auto wait = pause / 2 + std::chrono::milliseconds(draw() % (pause.count() / 2 + 1));
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, left));
      pause = std::min(2 * pause, std::chrono::milliseconds(2000));
    }
    if (!instance) throw Failure("no room named " + o.room);
  } else if (o.address) {
    Search(s, o);  // a room on a message server is joined on the server just asked
  }
  return Await(s.join_room(kApplication, *instance), "join");
}

int RunRoom(const PeerOptions& o, LineReader& input) {
  std::optional<std::string> password;
  if (o.admin) password = SecretLine(input, "--admin", "administration password");

  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) throw Failure(std::string("eventfd: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{wake};
  // Set by the engine's wake-up, cleared before the queue is read: one write to the descriptor
  // per batch of events, not one per event.
  std::atomic<bool> rung = false;

  auto session = OpenSession(o);
  session->set_wakeup([wake, &rung] {
    if (rung.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wake, &one, sizeof one);
  });

  const std::string room = text::utf8_to_cp1251(o.room);
  net::open_result opened;
  if (o.command == "create") {
    net::create_room_params params;
    params.application = kApplication;
    params.name = room;
    if (o.address)
      params.ask = [address = *o.address] { return std::optional<std::string>(address); };
    opened = Await(session->create_room(params), "create");
  } else {
    opened = JoinRoom(*session, o);
  }
  Check(opened.code, o.command);

  PeerIdentity me;
  me.name = text::utf8_to_cp1251(o.name);
  me.face = o.face;
  me.nick = o.nick ? text::utf8_to_cp1251(*o.nick) : me.name;
  const auto player = Await(session->create_player(me.name), "create player");
  Check(player.code, "create player");

  LineWriter out(STDOUT_FILENO);
  PeerRoom peer(*session, me, [&out](const std::string& line) { out.Line(line); });
  if (password) peer.SetAdminPassword(text::utf8_to_cp1251(*password));
  peer.Opened(opened.players);

  bool input_open = true;
  while (!peer.Left()) {
    rung = false;  // an event queued from now on rings again
    // What is queued, up to one batch: under a flood the commands get their turn between two.
    bool more = false;
    for (int taken = 0; !peer.Left(); ++taken) {
      if (taken == kEventBatch) {
        more = true;
        break;
      }
      auto e = session->poll();
      if (!e) break;
      peer.Handle(*e);
    }
    while (!peer.Left())
      if (auto line = input.Next())
        peer.Command(*line);
      else
        break;
    if (peer.Left()) break;

    out.Flush();  // nothing waits in the buffer while the peer does
    pollfd fds[2] = {{wake, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, input_open ? 2 : 1, more ? 0 : -1) < 0 && errno != EINTR)
      throw Failure(std::string("poll: ") + std::strerror(errno));
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] const auto n = read(wake, &count, sizeof count);
    }
    if (input_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !input.Fill()) {
      input_open = false;
      if (auto last = input.Rest()) peer.Command(*last);
      peer.Leave();  // end of input leaves the room
    }
  }
  out.Flush();
  session.reset();  // stops the engine's thread before the wake-up descriptor closes
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  PeerOptions o;
  try {
    o = ParseOptions(args);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zvenira-peer: %s\n%s", e.what(), kUsage);
    return 2;
  }
  try {
    LineReader input;
    if (o.command == "providers") return ListProviders();
    if (o.command == "site-key") return PrintSiteKey(input);
    TakeSiteKey(o, input);
    if (o.command == "search") return ListRooms(o);
    return RunRoom(o, input);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zvenira-peer: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace zv::peer

int main(int argc, char** argv) {
  return zv::peer::Run(std::vector<std::string>(argv + 1, argv + argc));
}
