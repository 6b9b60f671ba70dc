#pragma once
// zvenira-peer as a child process of the benchmark: a member that can be SIGKILLed, and whose
// resident memory is that of a whole peer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zv::bench {

class child_peer {
 public:
  child_peer(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);  // held open: the peer stays
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
  }
  ~child_peer() {
    kill();
    close(input_);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // VmRSS in bytes, 0 if unknown.
  long resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string key; status >> key;) {
      if (key == "VmRSS:") {
        long kib = 0;
        status >> kib;
        return kib * 1024;
      }
      status.ignore(1 << 16, '\n');
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace zv::bench
