#pragma once
// A TCP relay on loopback between clients and one message server, which the test can freeze (the
// bytes stop both ways and nothing is closed: a computer that died or a cable pulled) or cut (every
// connection closed and no new one taken: the server is gone for these clients), or stall one way
// (the server's bytes stop, the clients' still reach it: a link, or a server, late with everything
// it sends them), or hold up what one of the connections sends until the test lets it go (a
// server that reads that connection late, or a client's full write buffer).
#include <asio.hpp>
#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::testing {

class wire_cutter {
 public:
  explicit wire_cutter(std::uint16_t server_port);
  ~wire_cutter();
  wire_cutter(const wire_cutter&) = delete;
  wire_cutter& operator=(const wire_cutter&) = delete;

  std::string url() const;  // where the clients connect instead of the server
  void freeze();
  void cut();
  void stall_downstream();
  // The clients' bytes on the nth connection taken (from 0) wait here until release().
  void hold_upstream(std::size_t nth);
  void release();

 private:
  // Runs fn on the cutter's own thread and waits for it.
  void on_io(const std::function<void()>& fn);
  struct pipe;
  void accept();
  void pump(std::shared_ptr<pipe> p, bool upstream);
  void forward(std::shared_ptr<pipe> p, bool upstream, std::size_t n);

  std::uint16_t server_port_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;  // frozen, nothing else waits
  asio::ip::tcp::acceptor acceptor_;
  std::set<std::shared_ptr<pipe>> pipes_;
  bool frozen_ = false;
  bool down_stalled_ = false;
  std::size_t taken_ = 0;
  std::optional<std::size_t> held_;
  std::vector<std::pair<std::shared_ptr<pipe>, std::size_t>> waiting_;  // held reads
  std::thread thread_;
};

}  // namespace zv::testing
