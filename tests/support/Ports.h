#pragma once
// Discovery ports for tests, chosen one way for every test. Rooms are found by a broadcast to
// a discovery port, so two tests that run side by side on one port find each other's rooms.
// A port handed out here lies below the kernel's ephemeral range (no searcher's own socket can
// hold it), is bound by nobody when it is chosen, and stays reserved for this process by a lock
// file until the process ends, so no other test process on the machine gets it meanwhile.
#include <cstdint>

namespace zv::testing {

// The discovery port of this test process: the same on every call.
std::uint16_t DiscoveryPort();

// A further port of its own, for rooms that must not see the process's other rooms.
std::uint16_t NewDiscoveryPort();

}  // namespace zv::testing
