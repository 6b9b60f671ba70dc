#pragma once
// zvenira-peer as a member of a room hosted in the benchmark process: a whole process that can
// be killed or frozen, whose memory is that of a real member, and that can run under strace.
#include <memory>
#include <string>
#include <vector>

#include "bench/Process.h"
#include "bench/room/Room.h"

namespace zv::bench {

inline std::string peer_binary_beside_us() { return own_folder() + "/../tools/peer/zvenira-peer"; }

// Starts `wrapper` (e.g. strace and its options; may be empty) with zvenira-peer joining the
// room, and waits until every member of the room lists it.
inline std::unique_ptr<child_process> child_member(bench_room& room, const std::string& peer_binary,
                                                   std::vector<std::string> wrapper = {},
                                                   bool read_output = false) {
  std::vector<std::string> argv = std::move(wrapper);
  for (const std::string& a :
       {peer_binary, std::string("join"), std::string("--room"), room.instance().to_string(),
        std::string("--name"), std::string("child"), std::string("--port"),
        std::to_string(room.options().discovery_port), std::string("--loopback-only")})
    argv.push_back(a);
  if (!room.venue().on_the_lan())
    for (const auto& a : {std::string("--provider"), room.venue().provider.to_string(),
                          std::string("--address"), room.venue().address})
      argv.push_back(a);
  auto child = std::make_unique<child_process>(
      argv, child_process::io{.pipe_in = true, .pipe_out = read_output});
  if (!room.settled(std::chrono::seconds(30), room.members().size() + 1))
    throw std::runtime_error("the zvenira-peer member did not join");
  return child;
}

}  // namespace zv::bench
