#pragma once
// Standard output for a stream of JSON lines. Lines gather in a bounded buffer that goes out
// when it fills and whenever the peer is about to wait; a reader that falls behind makes the
// peer wait for it (the pipe is full), never makes it hold more.
#include <string>
#include <string_view>

namespace zv::peer {

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  ~LineWriter() { Flush(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Line(std::string_view line);
  void Flush();

  static constexpr std::size_t kBuffer = 64 * 1024;

 private:
  // Blocks until the reader has taken every byte, also when the descriptor is non-blocking.
  void WriteAll(std::string_view bytes);

  int fd_;
  std::string pending_;
  bool broken_ = false;  // the reader has gone: the rest is dropped, as stdio would
};

}  // namespace zv::peer
