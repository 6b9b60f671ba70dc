#pragma once
// The command line of zvenira-peer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/session.h"

namespace zv::peer {

struct PeerOptions {
  std::string command;  // providers, search, create, join
  std::optional<std::string> provider;
  std::optional<std::string> address;
  std::string room;
  std::string name;
  std::int32_t face = 0;
  std::optional<std::string> nick;
  bool admin = false;
  net::options engine;
};

extern const char* const kUsage;

// Throws std::invalid_argument with a message for the user.
PeerOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace zv::peer
