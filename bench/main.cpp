// zvenira-bench MODE [options]: measures one part of the system and prints one JSON figure a line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Mode.h"

namespace zv::bench {
std::map<std::string, mode_fn>& modes() {
  static std::map<std::string, mode_fn> all;
  return all;
}

std::vector<int> number_list(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}
}  // namespace zv::bench

int main(int argc, char** argv) {
  auto& modes = zv::bench::modes();
  if (argc < 2 || !modes.count(argv[1])) {
    std::fprintf(stderr, "usage: zvenira-bench MODE [options]\nmodes:");
    for (const auto& [name, fn] : modes) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  // SIGPIPE would end a mode whose child process has gone: that is a figure to report instead.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return modes.at(argv[1])(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zvenira-bench %s: %s\n", argv[1], e.what());
    return 1;
  }
}
