#include "tests/support/Ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace zv::testing {

namespace {

// Below 32768, where Linux starts handing out ephemeral ports.
constexpr std::uint16_t kFirst = 20000;
constexpr std::uint16_t kCount = 12000;

std::filesystem::path LockFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path folder =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "zvenira-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::permissions(folder, std::filesystem::perms::all, ignored);
  return folder;
}

// The lock lasts as long as its descriptor, which is never closed: the kernel lets it go when
// the process ends, however it ends.
bool Reserve(std::uint16_t port) {
  const std::string path = (LockFolder() / (std::to_string(port) + ".lock")).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

// Bound by nobody in this network namespace (a bind without SO_REUSEADDR fails otherwise).
bool Unbound(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

std::uint16_t Choose() {
  static std::mutex lock;
  static std::minstd_rand draw(static_cast<unsigned>(
      ::getpid() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::lock_guard guard(lock);
  const auto start = static_cast<std::uint16_t>(draw() % kCount);
  for (std::uint16_t i = 0; i < kCount; ++i) {
    const auto port = static_cast<std::uint16_t>(kFirst + (start + i) % kCount);
    if (Unbound(port) && Reserve(port)) return port;
  }
  throw std::runtime_error("no discovery port is free for tests");
}

}  // namespace

std::uint16_t DiscoveryPort() {
  static const std::uint16_t port = Choose();
  return port;
}

std::uint16_t NewDiscoveryPort() { return Choose(); }

}  // namespace zv::testing
