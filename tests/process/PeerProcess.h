#pragma once
// A zvenira-peer child process driven through pipes: commands go to its standard input, its
// JSON lines are read back with a deadline. The destructor SIGKILLs whatever still runs.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/process/MiniJson.h"

namespace zv::testing {

using namespace std::chrono_literals;
using Match = std::function<bool(const Json&)>;

// Lines of one event, optionally with one field equal to a number or a string.
Match IsEvent(std::string event);
Match IsEventId(std::string event, std::int64_t id);  // an event about one player
Match IsMessage(std::int64_t kind);
Match IsMessageFrom(std::int64_t from, std::int64_t kind);
Match IsMessageText(std::string text);

// The zvenira-peer binary of the build being tested (ZV_BIN_DIR).
std::string PeerBinary();

class PeerProcess {
 public:
  struct Launch {
    std::vector<std::string> args;    // after the binary
    std::vector<std::string> prefix;  // before it, e.g. {"ip", "netns", "exec", "ns2"}
    std::string directory;            // working directory; "" keeps the test's own
  };
  explicit PeerProcess(const Launch& launch);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Send(std::string_view line);  // a newline is added
  void CloseInput();
  void Kill();  // SIGKILL, then reaps

  // The first line matching that no earlier Next() returned, waiting up to timeout.
  std::optional<Json> Next(const Match& match, std::chrono::milliseconds timeout = 10s);
  // Waits until at least n lines seen so far match; true if they do in time.
  bool WaitCount(const Match& match, std::size_t n, std::chrono::milliseconds timeout = 10s);
  std::size_t Count(const Match& match) const;
  std::vector<Json> All(const Match& match) const;

  // Waits for the process to end; its exit status, or nullopt on timeout or a signal.
  std::optional<int> Exit(std::chrono::milliseconds timeout = 10s);

  // Every line and the standard error so far, for failure messages.
  std::string Transcript() const;

  // From now on, lines for which drop() holds are counted and forgotten unparsed: a flood of
  // large lines would otherwise fill the test's own memory.
  void Discard(std::function<bool(std::string_view line)> drop) { drop_ = std::move(drop); }
  std::size_t Discarded() const { return discarded_; }
  // Reads and handles what arrives until the deadline.
  void ReadUntil(std::chrono::steady_clock::time_point deadline);

 private:
  // Reads what is there, waiting at most until the deadline for something to arrive.
  void Pump(std::chrono::steady_clock::time_point deadline);
  void TakeLines();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
  std::string out_buffer_, err_text_;
  std::size_t line_scanned_ = 0;  // bytes of out_buffer_ known to hold no line end
  std::function<bool(std::string_view)> drop_;
  std::size_t discarded_ = 0;
  std::vector<Json> lines_;
  std::vector<bool> taken_;
  std::vector<std::string> bad_lines_;
  bool out_eof_ = false, err_eof_ = false;
};

}  // namespace zv::testing
