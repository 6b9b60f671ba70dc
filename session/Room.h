#pragma once
// What makes a room one of this program's: the application GUID every room is a session of.
// Plain C++, shared by the windows, zvenira-peer, the tests and the benchmark.
#include "platform/net/guid.h"

namespace zv::session {

inline constexpr const char* kApplicationGuidText = "{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}";

// The application GUID, parsed.
const zv::net::guid& ApplicationGuid();

}  // namespace zv::session
