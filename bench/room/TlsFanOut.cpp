// The least that a room with TLS on every link can cost: raw TCP fan-out with each connection a
// TLS 1.3 session of the links' own kind (the engine's tls_channel: the same context, suites, key
// exchange and records) and nothing else. The sender seals the lines it may send once per
// connection and writes them; a receiver opens its records and counts whole lines.
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "bench/TlsHandshake.h"
#include "bench/room/Baselines.h"
#include "bench/room/SocketHub.h"
#include "platform/net/tls.h"
#include "platform/net/tls_channel.h"
#include "platform/net/wire.h"

namespace zv::bench {
namespace {

using net::tls_channel;

// The accepting end, its handshake done: its records opened, whole lines counted.
class tls_records : public stream_protocol {
 public:
  explicit tls_records(net::tls_context& context) : channel_(context, false) {}
  tls_channel& channel() { return channel_; }

  std::size_t feed(const std::uint8_t* data, std::size_t size, std::string&) override {
    channel_.received({data, size});
    std::size_t plain = 0;
    for (std::ptrdiff_t n; (n = channel_.read(buffer_)) != 0;) {
      if (n < 0) throw std::runtime_error("TLS baseline: a record did not open");
      plain += static_cast<std::size_t>(n);
    }
    channel_.keep();
    partial_ += plain;
    const std::size_t lines = partial_ / kLineBytes;
    partial_ %= kLineBytes;
    return lines;
  }

 private:
  tls_channel channel_;
  std::size_t partial_ = 0;
  std::array<std::uint8_t, 32 * 1024> buffer_{};
};

class tls_tcp_room : public fanout_room {
 public:
  explicit tls_tcp_room(int players)
      : context_(net::open_site_key(), net::wire::version), line_(kLineBytes, 'x') {
    for (const auto& [sender, receiver] : loopback_pairs(players - 1)) {
      senders_.push_back({sender, std::make_unique<tls_channel>(context_, true)});
      auto records = std::make_unique<tls_records>(context_);
      // Both ends are ours: their handshake is made in memory, and the connection carries records.
      shake_in_memory(*senders_.back().channel, records->channel());
      hub_.add(receiver, std::move(records), true);
    }
    hub_.start();
  }
  ~tls_tcp_room() override {
    for (const auto& s : senders_) close(s.fd);
  }
  void send_line() override { send_lines(1); }
  void send_lines(int count) override {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += line_;
    const std::span plain(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
    for (auto& s : senders_) {
      if (!s.channel->seal(plain)) throw std::runtime_error("TLS baseline: seal");
      s.channel->take_sealed(sealed_);
      write_all(s.fd, sealed_.data(), sealed_.size());
    }
  }
  std::uint64_t lines_everywhere() override { return hub_.least(); }
  void wait(clock_type::time_point deadline) override { hub_.arrivals().wait_until(deadline); }
  std::size_t receivers() const override { return hub_.receivers(); }

 private:
  struct sender {
    int fd;
    std::unique_ptr<tls_channel> channel;
  };

  net::tls_context context_;
  socket_hub hub_;
  std::vector<sender> senders_;
  std::string line_;
  std::vector<std::uint8_t> sealed_;
};

}  // namespace

std::unique_ptr<fanout_room> make_tls_tcp_room(int players) {
  return std::make_unique<tls_tcp_room>(players);
}

}  // namespace zv::bench
