#pragma once
// Other processes that a benchmark starts and measures: zvenira-peer members, worker processes
// of a big room, the IRC server and the MQTT broker. Their CPU time and resident memory are
// read from /proc, so that a figure covers every process a line passes through.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::bench {

// A child process with pipes to its standard input and from its standard output (each -1
// when not asked for). Killed (SIGKILL) and reaped when destroyed unless it ended before.
class child_process {
 public:
  struct io {
    bool pipe_in = false;
    bool pipe_out = false;
    bool quiet = false;  // standard error to /dev/null (it is shared with the benchmark otherwise)
  };
  child_process(const std::vector<std::string>& argv, io how);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }
  // Writes all of `text` to its standard input; false when it has gone (never SIGPIPE: the
  // benchmark ignores that signal).
  bool write_in(const std::string& text);
  void close_in();
  void signal(int sig);
  // Waits for its end for at most `timeout`; a description of how it ended, or "" if it runs on.
  std::string wait_end(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Reads whole lines from a descriptor without blocking: feed it what poll() says is readable.
class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // Reads what is there; false at end of input or on an error.
  bool fill();
  // The next whole line, if one has arrived.
  bool next(std::string& line);

 private:
  int fd_;
  std::string pending_;
  std::size_t start_ = 0;
};

// CPU time (user + system) of a process and all its threads, in seconds; 0 if it is gone.
double cpu_seconds(pid_t pid);
// CPU time of this process (every thread), from getrusage.
double own_cpu_seconds();
// VmRSS of a process in bytes, 0 if unknown.
long resident_bytes(pid_t pid);
// MemAvailable of the machine in bytes.
long available_memory();
// A TCP port on loopback that was free a moment ago (for servers that take a port number).
std::uint16_t free_tcp_port();
// A fresh folder under /tmp, removed with everything in it when the object goes.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& text) const;  // the file's path

 private:
  std::string path_;
};

// The folder of this program (tools are found beside it in the build tree).
std::string own_folder();
// Raises the descriptor limit to the hard limit; returns the soft limit now in force.
long raise_descriptor_limit();

}  // namespace zv::bench
