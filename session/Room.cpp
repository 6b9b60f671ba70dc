/*
 * Parses the fixed GUID text on first use and keeps it.
 */
#include "session/Room.h"

namespace zv::session {

const zv::net::guid& ApplicationGuid() {
  static const zv::net::guid parsed = *zv::net::guid::parse(kApplicationGuidText);
  return parsed;
}

}  // namespace zv::session
