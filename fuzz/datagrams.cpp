// Discovery datagrams from anybody on the LAN: decode, and every accepted datagram round-trips.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/net/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::net;
  auto d = wire::decode_datagram(std::span(data, size));
  if (!d) return 0;
  auto again = wire::encode(*d);
  auto back = wire::decode_datagram(again);
  if (!back || !(*back == *d)) std::abort();
  return 0;
}
