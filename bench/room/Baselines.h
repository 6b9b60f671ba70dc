#pragma once
// What a user could pick instead of our engine for a room of n, each with clients of our own
// on loopback: raw TCP (the sender writes to n-1 sockets: the least any fan-out can cost), an
// IRC server (ngircd: one channel) and an MQTT broker (mosquitto: one topic, QoS 0). The
// servers are Debian's, started here on a free port with a configuration written to a
// temporary folder.
#include <memory>
#include <string>

#include "bench/room/FanOut.h"

namespace zv::bench {

// The line each system carries: as long as the chat record (288 bytes).
inline constexpr std::size_t kLineBytes = 288;

std::unique_ptr<fanout_room> make_raw_tcp_room(int players);
// Raw TCP fan-out with TLS on every connection as the engine's links have it, and nothing else:
// the least a room with TLS on every link can cost (TlsFanOut.cpp).
std::unique_ptr<fanout_room> make_tls_tcp_room(int players);
std::unique_ptr<fanout_room> make_irc_room(int players);   // throws when ngircd cannot start
std::unique_ptr<fanout_room> make_mqtt_room(int players);  // throws when mosquitto cannot start

}  // namespace zv::bench
