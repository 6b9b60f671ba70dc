#include "tools/peer/Output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zv::peer {

void LineWriter::Line(std::string_view line) {
  if (pending_.size() + line.size() + 1 > kBuffer) Flush();
  if (line.size() + 1 > kBuffer) {
    // A line larger than the buffer (a large block in hex) goes out by itself, unbuffered.
    WriteAll(line);
    WriteAll("\n");
    return;
  }
  pending_.append(line);
  pending_.push_back('\n');
}

void LineWriter::Flush() {
  WriteAll(pending_);
  pending_.clear();
}

void LineWriter::WriteAll(std::string_view bytes) {
  while (!bytes.empty() && !broken_) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      broken_ = true;
    }
  }
}

}  // namespace zv::peer
