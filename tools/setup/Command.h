#pragma once
// A subcommand of zvenira-setup. Each lives in its own source file and registers itself.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::setup {

struct command {
  std::string usage;  // one line: "pictures DIR [--force]"
  std::function<int(const std::vector<std::string>& args)> run;
};

std::map<std::string, command>& commands();

struct command_registration {
  command_registration(const std::string& name, command c) { commands()[name] = std::move(c); }
};

}  // namespace zv::setup

#define ZV_SETUP_COMMAND(name, usage, fn)                                     \
  static const ::zv::setup::command_registration zv_setup_registration_##fn { \
    name, { usage, fn }                                                       \
  }
