/*
 * Starts child processes, exchanges text with them over pipes, and reads time and memory figures
 * from the system. A child_process owns its pid and its pipe ends; signalling, waiting and
 * destruction all ask running() first, which also reaps a child that has ended. A line_reader
 * gathers bytes in fill() and gives out whole lines through next(), so a caller drains next()
 * after each fill().
 */
#include "bench/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zv::bench {

child_process::child_process(const std::vector<std::string>& argv, io how) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null. The pointers borrow from argv, which
  // outlives the call.
  args.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of every child; the copies made by dup2 lack the flag and
  // survive as descriptors 0 and 1. An inherited write end would keep a child from seeing the end
  // of its input.
  if ((how.pipe_in && pipe2(in, O_CLOEXEC) != 0) || (how.pipe_out && pipe2(out, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how.pipe_in)
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (how.pipe_out)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (how.quiet)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The error comes back as the result, not in errno. No PATH search is made, so argv[0] must be a
  // path.
  const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. If out[1] stayed open here, reading out_ would never reach
  // end of file.
  if (how.pipe_in) close(in[0]), in_ = in[1];
  if (how.pipe_out) close(out[1]), out_ = out[0];
  if (rc != 0) {
    close_in();
    if (out_ >= 0) close(out_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

child_process::~child_process() {
  close_in();
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill collects the exit status, so that no zombie stays behind.
    wait_end(std::chrono::seconds(10));
  }
  if (out_ >= 0) close(out_);
}

// A pipe may take only part of the text, so the loop goes on from `done`. Without an open pipe the
// result is false, even for empty text.
bool child_process::write_in(const std::string& text) {
  std::size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      return false;  // EPIPE: the child has gone
  }
  return in_ >= 0;
}

void child_process::close_in() {
  if (in_ >= 0) close(in_);
  // The -1 makes a second call harmless and turns later writes into a plain false.
  in_ = -1;
}

void child_process::signal(int sig) {
  // A pid that is not yet reaped cannot have been given to another process, so the signal reaches
  // this child or nobody.
  if (running()) ::kill(pid_, sig);
}

// waitpid gives 0 while the child runs and its status only once, so reaped_ remembers the end and
// status_ keeps the result for wait_end.
bool child_process::running() {
  if (reaped_ || pid_ <= 0) return false;
  const pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

std::string child_process::wait_end(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // running() is asked before the clock, so even a zero timeout notices a child that has already
  // ended.
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!reaped_) return "";
  if (WIFEXITED(status_)) return "exited with " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return std::string("killed by ") + strsignal(WTERMSIG(status_));
  return "ended";
}

bool line_reader::fill() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      pending_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means nothing has arrived yet and the stream is still open, hence true; a read of 0
    // bytes is end of input and gives false.
    return n < 0 && errno == EAGAIN;
  }
}

// Used lines are skipped by moving start_ and erased only when no whole line is left. With
// "ab\ncd" pending, the first call gives "ab" and sets start_ to 3; the second gives false and
// keeps "cd" for the next fill().
bool line_reader::next(std::string& line) {
  const auto end = pending_.find('\n', start_);
  if (end == std::string::npos) {
    pending_.erase(0, start_);
    start_ = 0;
    return false;
  }
  line.assign(pending_, start_, end - start_);
  start_ = end + 1;
  return true;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return 0;
  // The command name may hold spaces: fields are counted after its closing parenthesis.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  // The first field after the name is number 3 of the stat line; 14 and 15 are user and system
  // time in clock ticks. At 100 ticks a second, 250 and 50 give 3.0 seconds.
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

namespace {
// Finds the line whose first word is `wanted`, colon included, and returns its number, or 0 if
// there is none. "VmRSS: 2048 kB" gives 2048, which resident_bytes turns into 2097152.
long status_kib(const std::string& file, const std::string& wanted) {
  std::ifstream status(file);
  for (std::string key; status >> key;) {
    if (key == wanted) {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}
}  // namespace

long resident_bytes(pid_t pid) {
  return status_kib("/proc/" + std::to_string(pid) + "/status", "VmRSS:") * 1024;
}

long available_memory() { return status_kib("/proc/meminfo", "MemAvailable:") * 1024; }

std::uint16_t free_tcp_port() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still 0 here, which lets the system choose one; getsockname then tells which.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    throw std::runtime_error("no free port on loopback");
  }
  close(s);
  return ntohs(a.sin_port);
}

temp_folder::temp_folder() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char name[] = "/tmp/zvenira-bench-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("cannot make a temporary folder");
  path_ = name;
}

temp_folder::~temp_folder() {
  // With an error_code remove_all reports failure without a filesystem_error, which must not leave
  // a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string temp_folder::write(const std::string& name, const std::string& text) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the text is handed over before
  // the path is returned.
  std::ofstream(file) << text;
  return file;
}

std::string own_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

long raise_descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    // A process may raise its soft limit as far as the hard one without privileges.
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  return static_cast<long>(l.rlim_cur);
}

}  // namespace zv::bench
