// zvenira-setup: prepares a working folder for Звенира (pictures, password files, nicks).
#include <cstdio>

#include "tools/setup/Command.h"

namespace zv::setup {
std::map<std::string, command>& commands() {
  static std::map<std::string, command> all;
  return all;
}
}  // namespace zv::setup

int main(int argc, char** argv) {
  const auto& all = zv::setup::commands();
  if (argc < 2 || !all.count(argv[1])) {
    std::fprintf(stderr, "usage:\n");
    for (const auto& [name, c] : all) std::fprintf(stderr, "  zvenira-setup %s\n", c.usage.c_str());
    return 2;
  }
  return all.at(argv[1]).run(std::vector<std::string>(argv + 2, argv + argc));
}
