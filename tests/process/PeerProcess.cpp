/*
 * Starts the peer with its three standard streams on pipes and turns its output into a growing
 * list of Json lines. Pump does all the reading: it fills out_buffer_ and err_text_, then
 * TakeLines moves complete lines into lines_ or bad_lines_. Next, WaitCount, Exit and ReadUntil
 * call Pump on the caller's thread, so output is drained only while one of them runs. Lines are
 * kept after being matched, and bad ones become a test failure when the object is destroyed.
 */
#include "tests/process/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zv::testing {

Match IsEvent(std::string event) {
  return [event](const Json& j) { return j.Event() == event; };
}
Match IsEventId(std::string event, std::int64_t id) {
  // The event is compared first because looking up a missing field throws, and other events need
  // not have an id.
  return [event, id](const Json& j) { return j.Event() == event && j["id"].Int() == id; };
}
Match IsMessage(std::int64_t kind) {
  return [kind](const Json& j) { return j.Event() == "message" && j["kind"].Int() == kind; };
}
Match IsMessageFrom(std::int64_t from, std::int64_t kind) {
  return [from, kind](const Json& j) {
    return j.Event() == "message" && j["from"].Int() == from && j["kind"].Int() == kind;
  };
}
Match IsMessageText(std::string text) {
  return [text](const Json& j) {
    return j.Event() == "message" && j["kind"].Int() == 0 && j["text"].Str() == text;
  };
}

std::string PeerBinary() {
  // ZV_BIN_DIR names the build directory; without it, this test sits in <build>/tests/process.
  const char* dir = std::getenv("ZV_BIN_DIR");
  const std::filesystem::path build = dir ? std::filesystem::path(dir)
                                          : std::filesystem::read_symlink("/proc/self/exe")
                                                .parent_path()
                                                .parent_path()
                                                .parent_path();
  return (build / "tools" / "peer" / "zvenira-peer").string();
}

namespace {

// Close-on-exec keeps the test's pipe ends out of this peer and those started later. An inherited
// write end of a peer's input would stop it from seeing end of file after CloseInput.
void Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

PeerProcess::PeerProcess(const Launch& launch) {
  std::vector<std::string> argv = launch.prefix;
  argv.push_back(PeerBinary());
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, which must not change before execvp. All
  // allocation is done before the fork.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(in[0], STDIN_FILENO);
    // The copy made by dup2 does not inherit close-on-exec, so it survives execvp.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Exit() shows 126 when the directory could not be entered and 127 when the program could not
    // be started. _exit avoids running the test's own exit handlers in the child.
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  // The test must drop the child's ends, or reading out_ and err_ would never reach end of file
  // once the child is gone.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Pump reads until nothing is left, and on a blocking pipe that last read would hang past the
  // deadline.
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

PeerProcess::~PeerProcess() {
  Kill();
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
  if (!bad_lines_.empty())
    ADD_FAILURE() << "zvenira-peer printed lines that are not JSON:\n" << Transcript();
}

void PeerProcess::Send(std::string_view line) {
  std::string data(line);
  data += '\n';
  const char* p = data.data();
  std::size_t left = data.size();
  // A pipe may take only part of the line, so the rest is offered again. After CloseInput this
  // loop does nothing.
  while (left > 0 && in_ >= 0) {
    const ssize_t n = write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer is gone; its lines say why
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void PeerProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void PeerProcess::Kill() {
  // Once reaped, the process ID may belong to another process, so it must not be signalled again.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = st;
}

// Splits off complete lines and keeps the unfinished tail. With {}\n{"e in the buffer, {} is
// parsed, three bytes are erased and three remain; the next search starts at offset 3 instead of
// rescanning them.
void PeerProcess::TakeLines() {
  std::size_t start = 0;
  for (std::size_t end;
       (end = out_buffer_.find('\n', start + line_scanned_)) != std::string::npos;) {
    const std::string_view line(out_buffer_.data() + start, end - start);
    line_scanned_ = 0;
    start = end + 1;
    if (drop_ && drop_(line)) {
      ++discarded_;
      continue;
    }
    try {
      // lines_ and taken_ grow together, index for index. If Parse throws, neither has grown.
      lines_.push_back(Json::Parse(std::string(line)));
      taken_.push_back(false);
    } catch (const std::exception& e) {
      bad_lines_.push_back(std::string(line) + "   <- " + e.what());
    }
  }
  out_buffer_.erase(0, start);
  line_scanned_ = out_buffer_.size();
}

void PeerProcess::ReadUntil(std::chrono::steady_clock::time_point deadline) {
  while (!out_eof_ && std::chrono::steady_clock::now() < deadline) Pump(deadline);
}

void PeerProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A pipe at its end is left out, so that poll() sleeps instead of reporting it again.
  pollfd fds[2] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}};
  // A negative timeout would make poll() wait forever, so a deadline already past becomes 0: look
  // once and return.
  if (poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) return;
  char chunk[65536];
  for (int k = 0; k < 2; ++k) {
    // A closed pipe may report only POLLHUP; the read that follows then returns 0 and marks the
    // end.
    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // A peer that prints without pause is read a bounded amount at a time, its lines taken
    // between two reads.
    for (std::size_t got = 0; got < 16 * sizeof chunk;) {
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n == 0) (k == 0 ? out_eof_ : err_eof_) = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      (k == 0 ? out_buffer_ : err_text_).append(chunk, static_cast<std::size_t>(n));
    }
  }
  TakeLines();
}

// Lines passed over stay untaken, so a later call with another match can still find them. The
// index checked spares this call from testing a line twice.
std::optional<Json> PeerProcess::Next(const Match& match, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (!taken_[checked] && match(lines_[checked])) {
        taken_[checked] = true;
        return lines_[checked];
      }
    // Tested after the lines, so even a zero timeout finds what has already been read.
    if (out_eof_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Pump(deadline);
  }
}

bool PeerProcess::WaitCount(const Match& match, std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Counts from the start of the process, including lines Next() has returned.
    if (Count(match) >= n) return true;
    if (out_eof_ || std::chrono::steady_clock::now() >= deadline) return false;
    Pump(deadline);
  }
}

std::size_t PeerProcess::Count(const Match& match) const { return All(match).size(); }

std::vector<Json> PeerProcess::All(const Match& match) const {
  std::vector<Json> found;
  for (const auto& j : lines_)
    if (match(j)) found.push_back(j);
  return found;
}

std::optional<int> PeerProcess::Exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Pumping while waiting keeps the peer from blocking on a full pipe and so never ending. The
    // 20 ms slices bring control back to waitpid, since a process ending need not wake poll().
    Pump(std::min(deadline, std::chrono::steady_clock::now() + 20ms));
  }
  // Collects output still in the pipes after the process ended.
  Pump(std::chrono::steady_clock::now());
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::string PeerProcess::Transcript() const {
  std::string t =
      "--- pid " + std::to_string(pid_) + " stdout (" + std::to_string(lines_.size()) + " lines)\n";
  for (const auto& j : lines_) {
    t += "  ";
    t += j.Event();
    if (j.Event() == "message")
      t += " from " + std::to_string(j["from"].Int()) + " kind " + std::to_string(j["kind"].Int()) +
           " text " + j["text"].Str();
    t += '\n';
  }
  for (const auto& b : bad_lines_) t += "  BAD " + b + "\n";
  t += "--- stderr\n" + err_text_;
  return t;
}

}  // namespace zv::testing
