#include "tests/nats/message_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

std::string server_binary() {
  for (const char* path :
       {"/usr/sbin/nats-server", "/usr/bin/nats-server", "/usr/local/bin/nats-server"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

std::string fresh_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-nats-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return pattern;
}

}  // namespace

std::uint16_t free_tcp_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error(std::string("no free TCP port: ") + std::strerror(errno));
  close(s);
  return ntohs(a.sin_port);
}

certificate self_signed(const std::string& folder, const std::string& stem,
                        const std::string& names) {
  certificate made{folder + "/" + stem + ".pem", folder + "/" + stem + ".key"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
      " -subj /CN=" +
      stem + " -addext subjectAltName=" + names + " -keyout " + made.key + " -out " + made.cert +
      " 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl made no certificate: " + command);
  return made;
}

bool message_server::available() { return !server_binary().empty(); }

message_server::message_server() : message_server(free_tcp_port(), {}) {}

message_server::message_server(const certificate& identity)
    : message_server(free_tcp_port(), {}, identity) {}

message_server::message_server(std::uint16_t port, cluster_setting cluster, certificate identity)
    : port_(port),
      cluster_(std::move(cluster)),
      identity_(std::move(identity)),
      dir_(fresh_folder()) {
  start();
}

message_server::~message_server() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::unique_ptr<message_server>> message_server::cluster(int size) {
  std::vector<std::uint16_t> routes;
  for (int i = 0; i < size; ++i) routes.push_back(free_tcp_port());
  std::vector<std::unique_ptr<message_server>> servers;
  for (int i = 0; i < size; ++i) {
    cluster_setting c{
        std::string("s").append(std::to_string(i + 1)), routes[static_cast<std::size_t>(i)], {}};
    for (int j = 0; j < size; ++j)
      if (j != i) c.peers.push_back(routes[static_cast<std::size_t>(j)]);
    servers.push_back(std::unique_ptr<message_server>(new message_server(free_tcp_port(), c)));
  }
  // JetStream takes requests once the servers have chosen a leader among themselves.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    for (auto& s : servers)
      if (s->log().find("JetStream cluster new metadata leader") != std::string::npos ||
          s->log().find("new JetStream cluster metadata leader") != std::string::npos ||
          s->log().find("Self is new JetStream cluster metadata leader") != std::string::npos)
        return servers;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the cluster chose no leader");
    std::this_thread::sleep_for(50ms);
  }
}

std::string message_server::url() const {
  return (identity_.cert.empty() ? "nats://127.0.0.1:" : "tls://127.0.0.1:") +
         std::to_string(port_);
}

void message_server::start() {
  if (pid_ > 0) return;
  const std::string binary = server_binary();
  if (binary.empty()) throw std::runtime_error("nats-server is not installed");
  std::vector<std::string> args = {binary, "-a",  "127.0.0.1",    "-p", std::to_string(port_),
                                   "-js",  "-sd", dir_ + "/store"};
  if (!identity_.cert.empty())
    args.insert(args.end(), {"--tls", "--tlscert", identity_.cert, "--tlskey", identity_.key});
  if (!cluster_.name.empty()) {
    args.insert(args.end(), {"--server_name", cluster_.name, "--cluster_name", "zv", "--cluster",
                             "nats://127.0.0.1:" + std::to_string(cluster_.route_port)});
    std::string routes;
    for (const auto p : cluster_.peers)
      routes += (routes.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(p);
    args.insert(args.end(), {"--routes", routes});
  }
  const std::string log_file = dir_ + "/log";
  const auto log_before =
      std::filesystem::exists(log_file) ? std::filesystem::file_size(log_file) : 0;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    const int fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Ready once this start has said so in the log.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find("Server is ready", log_before) != std::string::npos) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nats-server ended at once:\n" + log());
    }
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("nats-server did not get ready:\n" + log());
}

void message_server::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void message_server::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string message_server::log() const {
  std::ifstream in(dir_ + "/log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zv::testing
