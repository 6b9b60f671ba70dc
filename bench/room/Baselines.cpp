/*
 * Builds three chat rooms behind one fanout_room interface, so that a line's way from one sender
 * to all receivers can be measured over bare TCP, an IRC server and an MQTT broker. In each room a
 * socket_hub holds the receiving sockets and passes their bytes to a stream_protocol, whose feed()
 * returns how many whole lines those bytes completed. The server rooms write a config, start the
 * server, wait for its port, then connect and handshake one client after another before starting
 * the hub. Client 0 has to be added first, because the rooms send through hub index 0.
 */
#include "bench/room/Baselines.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "bench/Process.h"
#include "bench/room/SocketHub.h"

namespace zv::bench {
namespace {

using namespace std::chrono_literals;

// --- Raw TCP -------------------------------------------------------------------------------

// Whole 288-byte records.
class raw_records : public stream_protocol {
 public:
  // TCP keeps no record borders, so only bytes are counted and the remainder is carried over: 300
  // bytes give one line and leave 12, and the next 276 complete a second.
  std::size_t feed(const std::uint8_t*, std::size_t size, std::string&) override {
    partial_ += size;
    const std::size_t lines = partial_ / kLineBytes;
    partial_ %= kLineBytes;
    return lines;
  }

 private:
  std::size_t partial_ = 0;
};

// The sender's side has one socket per receiver and writes every line to each of them itself, with
// no server between. The hub gets only the receiving ends.
class raw_tcp_room : public fanout_room {
 public:
  explicit raw_tcp_room(int players) : line_(kLineBytes, 'x') {
    for (const auto& [sender, receiver] : loopback_pairs(players - 1)) {
      senders_.push_back(sender);
      hub_.add(receiver, std::make_unique<raw_records>(), true);
    }
    hub_.start();
  }
  // This body runs before hub_ is destroyed, so the sending ends close while the hub still exists.
  ~raw_tcp_room() override {
    for (const int fd : senders_) close(fd);
  }
  void send_line() override { send_lines(1); }
  // The batch is joined first, so each receiver gets its lines in one write_all call, and one
  // receiver's whole batch is written before the next one's begins.
  void send_lines(int count) override {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += line_;
    for (const int fd : senders_) write_all(fd, lines.data(), lines.size());
  }
  std::uint64_t lines_everywhere() override { return hub_.least(); }
  void wait(clock_type::time_point deadline) override { hub_.arrivals().wait_until(deadline); }
  std::size_t receivers() const override { return hub_.receivers(); }

 private:
  socket_hub hub_;
  std::vector<int> senders_;
  std::string line_;
};

// --- A server process ----------------------------------------------------------------------

class server {
 public:
  server(const std::string& binary, const std::vector<std::string>& args, std::uint16_t port)
      : process_(with_binary(binary, args), {.quiet = true}), port_(port) {
    // Ready once it accepts connections.
    const auto deadline = clock_type::now() + 10s;
    // A refused connection only means "not yet": it is tried again every 20 ms for up to 10 s, but
    // given up at once when the process has ended. The connection that succeeds is just a probe
    // and is closed.
    for (;;) {
      try {
        close(connect_loopback(port_));
        return;
      } catch (const std::runtime_error&) {
        if (!process_.running() || clock_type::now() > deadline)
          throw std::runtime_error(binary + " did not start listening on port " +
                                   std::to_string(port));
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  // SIGTERM first, for an orderly end; an empty wait_end after 5 s means the process is still
  // there, and SIGKILL follows.
  ~server() {
    process_.signal(SIGTERM);
    if (process_.wait_end(5s).empty()) process_.signal(SIGKILL);
  }
  pid_t pid() const { return process_.pid(); }
  std::uint16_t port() const { return port_; }

 private:
  // Static because it runs in the initializer list, before any member exists. The binary's path
  // becomes the first argument.
  static std::vector<std::string> with_binary(const std::string& binary,
                                              std::vector<std::string> args) {
    args.insert(args.begin(), binary);
    return args;
  }
  child_process process_;
  std::uint16_t port_;
};

// A room whose members are clients of one server: client 0 sends, the others receive.
class server_room : public fanout_room {
 public:
  std::uint64_t lines_everywhere() override { return hub_.least(); }
  void wait(clock_type::time_point deadline) override { hub_.arrivals().wait_until(deadline); }
  std::size_t receivers() const override { return hub_.receivers(); }
  // server_ is null until the derived constructor fills it, so this may be called only on a
  // finished room.
  std::vector<pid_t> helpers() const override { return {server_->pid()}; }
  void send_line() override { hub_.write(0, line_); }
  void send_lines(int count) override {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += line_;
    hub_.write(0, lines);
  }

 protected:
  // Declaration order matters: members are destroyed in reverse, so the hub goes first, then the
  // server is stopped, and the folder with its config goes last.
  temp_folder folder_;
  std::unique_ptr<server> server_;
  socket_hub hub_;
  std::string line_;
};

// --- IRC (ngircd) ----------------------------------------------------------------------------

// One client's lines: registration (001), the channel joined (366), PRIVMSG lines counted,
// PING answered.
class irc_client : public stream_protocol {
 public:
  std::size_t feed(const std::uint8_t* data, std::size_t size, std::string& reply) override {
    std::size_t lines = 0;
    partial_.append(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    // Lines end at '\n' and keep their '\r', so "PING :x\r\n" is answered with "PONG :x\r\n".
    // PRIVMSG is tested before the numerics, so a chat text containing " 001 " still counts as a
    // line.
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line(partial_.data() + start, end - start);
      if (line.starts_with("PING "))
        reply += "PONG " + std::string(line.substr(5)) + "\n";
      else if (line.find(" PRIVMSG ") != std::string_view::npos)
        ++lines;
      else if (line.find(" 001 ") != std::string_view::npos)
        registered_ = true;
      else if (line.find(" 366 ") != std::string_view::npos)
        joined_ = true;
    }
    // Done after the loop, since each line is a view into partial_. What stays is the unfinished
    // last line, to be completed by the next feed.
    partial_.erase(0, start);
    return lines;
  }
  bool ready() const override { return registered_ && joined_; }

 private:
  std::string partial_;
  bool registered_ = false, joined_ = false;
};

class irc_room : public server_room {
 public:
  explicit irc_room(int players) {
    const std::uint16_t port = free_tcp_port();
    // No look-ups, no flood penalty (a chat room's members may talk fast), no connection limits.
    const std::string config = folder_.write(
        "ngircd.conf",
        "[Global]\nName = bench.invalid\nInfo = zvenira-bench\nListen = 127.0.0.1\nPorts = " +
            std::to_string(port) +
            "\nAdminInfo1 = bench\nAdminInfo2 = bench\nAdminEMail = "
            "bench@bench.invalid\nMotdPhrase = bench\n"
            "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nMaxNickLength = 30\n"
            "MaxPenaltyTime = 0\nPingTimeout = 3600\nPongTimeout = 3600\n"
            "[Options]\nDNS = no\nIdent = no\nPAM = no\n");
    server_ = std::make_unique<server>("/usr/sbin/ngircd",
                                       std::vector<std::string>{"-n", "-f", config}, port);
    // "PRIVMSG #room :" and the end of line take 18 bytes: the rest is text.
    line_ = "PRIVMSG #room :" + std::string(kLineBytes - 18, 'x') + "\r\n";
    // Client 0 is added with false, as the server does not send a PRIVMSG back to its sender.
    for (int i = 0; i < players; ++i) {
      const int fd = connect_loopback(port);
      const std::size_t c = hub_.add(fd, std::make_unique<irc_client>(), i > 0);
      const std::string nick = std::string("b").append(std::to_string(i));
      const std::string hello =
          "NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN #room\r\n";
      write_all(fd, hello.data(), hello.size());
      hub_.handshake(c, 30s);
    }
    hub_.start();
  }
};

// --- MQTT (mosquitto) -------------------------------------------------------------------------

std::string mqtt_length(std::size_t n) {
  // Seven bits a byte, lowest first, with the top bit set while more follow: 294 becomes 0xA6 0x02
  // (38 | 0x80, then 2). The do-while makes a length of 0 still give one byte.
  std::string out;
  do {
    std::uint8_t b = n % 128;
    n /= 128;
    out += static_cast<char>(n ? b | 0x80 : b);
  } while (n);
  return out;
}

// Length in two bytes, high one first, then the text: "room" becomes 00 04 and four letters. The
// text must stay below 65536 bytes.
std::string mqtt_string(const std::string& s) {
  return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xFF)} + s;
}

std::string mqtt_packet(std::uint8_t first, const std::string& body) {
  return static_cast<char>(first) + mqtt_length(body.size()) + body;
}

// One client's packets: CONNACK, SUBACK, and PUBLISH counted.
class mqtt_client : public stream_protocol {
 public:
  // A client that does not subscribe starts as subscribed, so ready() then waits for CONNACK
  // alone.
  explicit mqtt_client(bool subscribes) : subscribed_(!subscribes) {}
  std::size_t feed(const std::uint8_t* data, std::size_t size, std::string&) override {
    std::size_t lines = 0;
    // The state outlives the call, so a packet may be cut anywhere between two reads, even inside
    // its length.
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t b = data[i];
      switch (state_) {
        case state::type:
          // The low four bits are flags and are dropped: 0x30 gives type 3.
          type_ = b >> 4;
          length_ = 0, shift_ = 0;
          state_ = state::length;
          break;
        case state::length:
          length_ |= static_cast<std::size_t>(b & 0x7F) << shift_;
          shift_ += 7;
          if (!(b & 0x80)) {
            state_ = length_ ? state::body : state::type;
            // A packet without a body ends here, as no body byte will come to finish it.
            if (!length_) done(lines);
          }
          break;
        case state::body: {
          const std::size_t take = std::min(length_, size - i);
          // Skips the body in one step; one less than taken, because the loop's ++i adds the last
          // byte.
          i += take - 1;
          length_ -= take;
          if (!length_) {
            state_ = state::type;
            done(lines);
          }
          break;
        }
      }
    }
    return lines;
  }
  bool ready() const override { return connected_ && subscribed_; }

 private:
  void done(std::size_t& lines) {
    if (type_ == 2) connected_ = true;
    if (type_ == 9) subscribed_ = true;
    if (type_ == 3) ++lines;
  }
  enum class state { type, length, body } state_ = state::type;
  std::uint8_t type_ = 0;
  std::size_t length_ = 0;
  int shift_ = 0;
  bool connected_ = false, subscribed_;
};

class mqtt_room : public server_room {
 public:
  explicit mqtt_room(int players) {
    const std::uint16_t port = free_tcp_port();
    const std::string config = folder_.write(
        "mosquitto.conf", "listener " + std::to_string(port) +
                              " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                              "log_dest none\nmax_connections -1\nset_tcp_nodelay true\n");
    server_ = std::make_unique<server>("/usr/sbin/mosquitto",
                                       std::vector<std::string>{"-c", config}, port);
    // Publisher and subscribers must use the same topic. With a 288-byte record the body is 2 + 4
    // + 288 = 294 bytes, and the whole packet 297.
    const std::string topic = "room";
    // The record is the payload.
    line_ = mqtt_packet(0x30, mqtt_string(topic) + std::string(kLineBytes, 'x'));
    for (int i = 0; i < players; ++i) {
      const int fd = connect_loopback(port);
      const bool receives = i > 0;  // the sender does not take its own lines back
      const std::size_t c = hub_.add(fd, std::make_unique<mqtt_client>(receives), receives);
      // MQTT 3.1.1, a clean session, no keep-alive.
      std::string hello =
          mqtt_packet(0x10, mqtt_string("MQTT") + std::string("\x04\x02\x00\x00", 4) +
                                mqtt_string(std::string("b").append(std::to_string(i))));
      // Packet id 1, the topic, and a last byte asking for QoS 0. The explicit length 2 is needed,
      // since the literal begins with a zero byte. CONNECT and SUBSCRIBE leave together, without
      // waiting for CONNACK.
      if (receives)
        hello += mqtt_packet(0x82, std::string("\x00\x01", 2) + mqtt_string(topic) + '\0');
      write_all(fd, hello.data(), hello.size());
      hub_.handshake(c, 30s);
    }
    hub_.start();
  }
};

}  // namespace

// players includes the sender: 10 gives nine socket pairs.
std::unique_ptr<fanout_room> make_raw_tcp_room(int players) {
  return std::make_unique<raw_tcp_room>(players);
}
// Returns after every client's handshake; a server that does not start listening makes it throw.
std::unique_ptr<fanout_room> make_irc_room(int players) {
  return std::make_unique<irc_room>(players);
}
std::unique_ptr<fanout_room> make_mqtt_room(int players) {
  return std::make_unique<mqtt_room>(players);
}

}  // namespace zv::bench
