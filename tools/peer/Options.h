#pragma once
// The command line of zvenira-peer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/session.h"

namespace zv::peer {

struct PeerOptions {
  std::string command;  // providers, search, create, join, site-key
  std::optional<std::string> provider;
  std::optional<std::string> address;
  std::string room;
  std::string name;
  std::int32_t face = 0;
  std::optional<std::string> nick;
  bool admin = false;
  bool entry = false;                   // the entry password comes first on standard input
  std::optional<std::string> key_file;  // the site key, derived beforehand by site-key
  net::options engine;
};

extern const char* const kUsage;

// Throws std::invalid_argument with a message for the user.
PeerOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace zv::peer
