/*
 * Turns a site key into hex digits and reads it back from a file or pipe. ReadKeyFile checks the
 * open descriptor before it reads, accepts exactly the digits KeyHex makes plus line ends, and
 * reports each failure as an exception that starts with the path.
 */
#include "tools/peer/KeyFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zv::peer {

std::string KeyHex(const net::site_key& key) {
  char hex[2 * sizeof key.bytes + 1];
  sodium_bin2hex(hex, sizeof hex, key.bytes.data(), key.bytes.size());
  std::string out(hex);
  sodium_memzero(hex, sizeof hex);
  return out;
}

net::site_key ReadKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The descriptor is examined, not the path, so the mode checked belongs to the very file that is
  // read below. Mode 640 is refused for its group bit.
  if (::fstat(fd, &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // A pipe or a descriptor is private to the processes that hold it; a file is checked.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)))
    throw std::runtime_error(path +
                             ": the key file may be readable by its owner alone (chmod 600)");
  // Room for the 64 digits and 4 bytes more: line ends fit, and a longer run of digits fails the
  // length test instead of passing cut short.
  char text[2 * sizeof(net::site_key::bytes) + 4];
  std::size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = ::read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\r')) --got;
  net::site_key key;
  std::size_t decoded = 0;
  const bool ok = got == 2 * key.bytes.size() &&
                  sodium_hex2bin(key.bytes.data(), key.bytes.size(), text, got, nullptr, &decoded,
                                 nullptr) == 0 &&
                  decoded == key.bytes.size();
  // Wiped before the result is looked at, so that the digits leave the stack on the failing path
  // too.
  sodium_memzero(text, sizeof text);
  if (!ok)
    throw std::runtime_error(path + ": not a site key (64 hex digits, as site-key prints it)");
  return key;
}

}  // namespace zv::peer
