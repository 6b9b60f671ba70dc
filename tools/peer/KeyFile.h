#pragma once
// The site key handed to many peers at once: derived once by `zvenira-peer site-key`, written as
// 64 hex digits to a file that only its owner may read (or a pipe), and read by --key-file.
#include <string>

#include "platform/net/site_key.h"

namespace zv::peer {

std::string KeyHex(const net::site_key& key);

// Throws std::runtime_error naming the fault: missing, readable by others, not 64 hex digits.
net::site_key ReadKeyFile(const std::string& path);

}  // namespace zv::peer
