// Session frames from an untrusted peer: a stream of bytes is cut into frames the way a link
// reads it; every frame that decodes must encode back to bytes that decode to the same frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/net/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::net;
  std::span<const std::uint8_t> in(data, size);
  while (!in.empty()) {
    wire::frame f;
    auto used = wire::decode(in, f);
    if (used == 0 || used == wire::malformed) break;
    if (used > in.size()) std::abort();
    std::vector<std::uint8_t> again;
    wire::encode(f, again);
    wire::frame back;
    if (wire::decode(again, back) != again.size() || !(back == f)) std::abort();
    in = in.subspan(used);
  }
  return 0;
}
