/*
 * Finds the TCP ports a process listens on by matching its descriptors with the kernel's socket
 * tables, and sends raw bytes to loopback ports over TCP or UDP. The TCP senders go through
 * RawLink with a time limit on each write, while datagrams use a plain socket.
 */
#include "tests/process/RawNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zv::testing {

namespace {

std::span<const std::uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

// The socket inode joins the two sources: descriptor links give the inodes, the tables give each
// inode's port. If the descriptor directory cannot be opened, the list is empty.
std::vector<std::uint16_t> ListeningTcpPorts(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    // "socket:[48213]" has 14 characters; dropping the first 8 and the closing bracket leaves
    // "48213".
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  // A set, so a port listened on over both IPv4 and IPv6 counts once.
  std::set<std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || !inodes.count(inode)) continue;  // 0A: LISTEN
      // Address and port are hexadecimal: "0100007F:1F90" gives 8080.
      ports.insert(
          static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return {ports.begin(), ports.end()};
}

void SendAndClose(std::uint16_t port, const std::string& bytes) {
  // What the peer takes within a short while; a host that stops reading is its right.
  RawLink::ToLoopback(port, std::nullopt)->Write(Span(bytes), 1s);
}

void SendDatagram(std::uint16_t port, const std::string& bytes, bool broadcast) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  // Without this option Linux refuses a send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(broadcast ? 0x7FFFFFFF : INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  close(fd);
}

// Each byte takes one draw and lengths from 8 up take another, so the order and sizes of calls
// shape later results.
std::string Garbage::Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random_() & 0xFF);
  // Some rounds start like a real frame header with a huge length, the classic parser trap.
  if (n >= 8 && (random_() & 1)) s.replace(0, 4, "\xFF\xFF\xFF\x7F", 4);
  return s;
}

HeldConnection::HeldConnection(std::uint16_t port, const std::string& bytes, std::uint32_t from,
                               const std::optional<net::site_key>& key)
    : link_(RawLink::ToLoopback(port, key, from)) {
  if (!bytes.empty()) link_->Write(Span(bytes), 200ms);
}

void HeldConnection::Write(const std::string& bytes) { link_->Write(Span(bytes), 0ms); }

}  // namespace zv::testing
