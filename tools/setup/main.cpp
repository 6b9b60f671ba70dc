// zvenira-setup: prepares a working folder for Звенира (pictures, password files, nicks).
#include <cstdio>
#include <cstring>

#include "tools/setup/Command.h"

namespace zv::setup {
// The map is built on the first call, so registrations running during static initialization in
// other source files find it ready, whatever order those files are initialized in.
std::map<std::string, command>& commands() {
  static std::map<std::string, command> all;
  return all;
}
}  // namespace zv::setup

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: zvenira-setup COMMAND DIR ...\n"
               "Prepares a working folder (site folder) for Zvenira, the LAN chat room: its\n"
               "pictures, its password files and its registered nicks. Passwords are never\n"
               "taken from the command line: they are asked for without echo on a terminal, or\n"
               "read one a line from standard input.\n\n"
               "Commands:\n");
  // The map keeps its keys sorted, so the list is alphabetical and does not depend on registration
  // order.
  for (const auto& [name, c] : zv::setup::commands())
    std::fprintf(to, "  zvenira-setup %s\n", c.usage.c_str());
  std::fprintf(to,
               "\nOptions:\n"
               "  --help     show this help and exit\n"
               "  --version  show the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  const auto& all = zv::setup::commands();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zvenira-setup %s\n", ZV_VERSION);
    return 0;
  }
  // The count is tested first because argv[1] is null when no argument is given. "--help" followed
  // by another word also ends here, with exit code 2.
  if (argc < 2 || !all.count(argv[1])) {
    PrintUsage(stderr);
    return 2;
  }
  // The command sees only what follows its name: "nick DIR Ann" gives {"DIR", "Ann"}, and a bare
  // "nick" gives an empty vector.
  return all.at(argv[1]).run(std::vector<std::string>(argv + 2, argv + argc));
}
