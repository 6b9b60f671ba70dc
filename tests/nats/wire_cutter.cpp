/*
 * Joins each client connection to one of its own to the server and copies bytes both ways. For
 * each direction pump reads once, forward writes that out and calls pump again, so a buffer is
 * never refilled before it has been written. The flags, pipes_ and waiting_ are touched on the io
 * thread alone; the public calls that change them go there through on_io.
 */
#include "tests/nats/wire_cutter.h"

#include <array>
#include <future>

namespace zv::testing {

using asio::ip::tcp;

// The handlers hold the pipe by shared_ptr, so its sockets and buffers outlive a pending read or
// write even after pipes_ has dropped it.
struct wire_cutter::pipe {
  pipe(asio::io_context& io, std::size_t n) : client(io), server(io), nth(n) {}
  tcp::socket client, server;
  std::array<std::uint8_t, 16384> up{}, down{};
  std::size_t nth;
  void close() {
    asio::error_code ec;
    client.close(ec);
    server.close(ec);
  }
};

wire_cutter::wire_cutter(std::uint16_t server_port)
    : server_port_(server_port),
      work_(asio::make_work_guard(io_)),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

// cut() must come first: it waits for the io thread, and would wait forever once io_ has stopped.
wire_cutter::~wire_cutter() {
  cut();
  work_.reset();
  io_.stop();
  thread_.join();
}

std::string wire_cutter::url() const {
  return "nats://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

void wire_cutter::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket client) {
    if (ec == asio::error::operation_aborted) return;  // cut
    if (ec) return accept();
    auto p = std::make_shared<pipe>(io_, taken_++);
    p->client = std::move(client);
    asio::error_code connect_error;
    p->server.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_port_), connect_error);
    // A client that comes during a freeze is closed at once, yet it still uses up a number in
    // taken_.
    if (connect_error || frozen_) {
      p->close();
    } else {
      pipes_.insert(p);
      pump(p, true);
      pump(p, false);
    }
    accept();
  });
}

void wire_cutter::pump(std::shared_ptr<pipe> p, bool upstream) {
  auto& from = upstream ? p->client : p->server;
  auto& buffer = upstream ? p->up : p->down;
  from.async_read_some(asio::buffer(buffer),
                       [this, p, upstream](const asio::error_code& ec, std::size_t n) {
                         // Checked before ec, so a side that closes during a freeze is not passed
                         // on to the other. The pipe stays open in pipes_.
                         if (frozen_ || (!upstream && down_stalled_))
                           return;  // lost, and nothing more is read
                         if (ec) {
                           p->close();
                           pipes_.erase(p);
                           return;
                         }
                         // The n bytes stay in p->up and no new read starts, so nothing overwrites
                         // them before release().
                         if (upstream && held_ == p->nth) return waiting_.push_back({p, n});
                         forward(p, upstream, n);
                       });
}

void wire_cutter::forward(std::shared_ptr<pipe> p, bool upstream, std::size_t n) {
  auto& to = upstream ? p->server : p->client;
  auto& buffer = upstream ? p->up : p->down;
  asio::async_write(to, asio::buffer(buffer.data(), n),
                    [this, p, upstream](const asio::error_code& ec, std::size_t) {
                      if (ec) {
                        p->close();
                        pipes_.erase(p);
                        return;
                      }
                      pump(p, upstream);
                    });
}

// Capturing by reference works because the caller blocks until fn has run. Called on the io thread
// itself, this would wait forever.
void wire_cutter::on_io(const std::function<void()>& fn) {
  std::promise<void> done;
  asio::post(io_, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void wire_cutter::freeze() {
  on_io([&] { frozen_ = true; });
}

void wire_cutter::stall_downstream() {
  on_io([&] { down_stalled_ = true; });
}

void wire_cutter::hold_upstream(std::size_t nth) {
  on_io([&] { held_ = nth; });
}

void wire_cutter::release() {
  on_io([&] {
    held_.reset();
    // A pipe may have closed while its bytes waited, so those no longer in pipes_ are skipped. For
    // the others forward also starts the reading again.
    for (auto& [p, n] : std::exchange(waiting_, {}))
      if (pipes_.count(p)) forward(p, true, n);
  });
}

void wire_cutter::cut() {
  on_io([&] {
    asio::error_code ec;
    acceptor_.close(ec);
    for (const auto& p : pipes_) p->close();
    pipes_.clear();
    waiting_.clear();
  });
}

}  // namespace zv::testing
