#pragma once
// Where a room on a message server lives: the user's answer to the address question, made into
// the server URLs the NATS client takes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net::nats {

// The server every NATS tool uses when none is named: this computer, the standard port.
inline constexpr std::string_view default_server = "nats://127.0.0.1:4222";

// One server, or several of one cluster separated by commas; each a host, host:port, or a
// nats:// or tls:// URL (user and password before an "@" allowed). Spaces around the items are
// ignored; an empty answer means default_server. nullopt when any item is not a server address.
std::optional<std::vector<std::string>> server_urls(std::string_view answer);

}  // namespace zv::net::nats
