#pragma once
// A full disk without a disk: while it lives, no file of this process grows past the limit. A
// write that crosses it is cut short there, and the next one fails (EFBIG), as on a disk that
// fills up in the middle of a line.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace zv::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);  // the failing write returns an error instead of killing
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Set() const { return set_; }

 private:
  rlim_t old_ = RLIM_INFINITY;
  bool set_ = false;
};

}  // namespace zv::testing
