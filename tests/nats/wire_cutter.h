#pragma once
// A TCP relay on loopback between clients and one message server, which the test can freeze (the
// bytes stop both ways and nothing is closed: a computer that died or a cable pulled) or cut (every
// connection closed and no new one taken: the server is gone for these clients), or stall one way
// (the server's bytes stop, the clients' still reach it: a link, or a server, late with everything
// it sends them).
#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>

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

 private:
  struct pipe;
  void accept();
  void pump(std::shared_ptr<pipe> p, bool upstream);

  std::uint16_t server_port_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;  // frozen, nothing else waits
  asio::ip::tcp::acceptor acceptor_;
  std::set<std::shared_ptr<pipe>> pipes_;
  bool frozen_ = false;
  bool down_stalled_ = false;
  std::thread thread_;
};

}  // namespace zv::testing
