#pragma once
// A nats-server of the test's own on loopback, with JetStream and a store folder of its own, or
// a cluster of them. The test can kill one, stop it cleanly, and start it again on the same port
// and folder. The destructor kills whatever still runs and removes the folders.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::testing {

// A certificate and its private key, PEM files.
struct certificate {
  std::string cert;
  std::string key;
};

// A throwaway self-signed certificate made with openssl in folder, valid for names (a
// subjectAltName value such as "DNS:localhost,IP:127.0.0.1").
certificate self_signed(const std::string& folder, const std::string& stem,
                        const std::string& names);

class message_server {
 public:
  // One server alone.
  message_server();
  // One server alone that takes clients only over TLS, with this identity.
  explicit message_server(const certificate& identity);
  ~message_server();
  message_server(const message_server&) = delete;
  message_server& operator=(const message_server&) = delete;

  // Several servers routed to one another, JetStream clustered; returns once the cluster has
  // chosen the leader that JetStream needs.
  static std::vector<std::unique_ptr<message_server>> cluster(int size);

  std::string url() const;  // nats://127.0.0.1:PORT (tls:// with an identity)
  std::uint16_t port() const { return port_; }
  bool running() const { return pid_ > 0; }
  void kill();   // SIGKILL
  void stop();   // SIGTERM, and waits for it to end
  void start();  // again, on the same port and store
  // The server's log so far, for failure messages.
  std::string log() const;

  // Whether a nats-server can be run here at all.
  static bool available();

 private:
  struct cluster_setting {
    std::string name;
    std::uint16_t route_port = 0;
    std::vector<std::uint16_t> peers;
  };
  message_server(std::uint16_t port, cluster_setting cluster, certificate identity = {});

  std::uint16_t port_ = 0;
  cluster_setting cluster_;
  certificate identity_;
  std::string dir_;
  pid_t pid_ = -1;
};

// A TCP port nobody on this machine listens on right now.
std::uint16_t free_tcp_port();

}  // namespace zv::testing
