// The contents of discovery datagrams, as they come out of an envelope that opened (an insider's,
// or anybody's on an empty-password site): decode, and every accepted body round-trips.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/net/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::net;
  std::span in(data, size);
  if (auto p = wire::decode_probe(in)) {
    auto back = wire::decode_probe(wire::encode(*p));
    if (!back || !(*back == *p)) std::abort();
  }
  if (auto a = wire::decode_answer(in)) {
    auto back = wire::decode_answer(wire::encode(*a));
    if (!back || !(*back == *a)) std::abort();
  }
  return 0;
}
