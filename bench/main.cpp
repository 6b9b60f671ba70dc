// zvenira-bench MODE [options]: measures one part of the system and prints one JSON figure a line.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Mode.h"

namespace zv::bench {
std::map<std::string, mode_fn>& modes() {
  static std::map<std::string, mode_fn> all;
  return all;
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
  return modes.at(argv[1])(std::vector<std::string>(argv + 2, argv + argc));
}
