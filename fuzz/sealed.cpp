// Sealed discovery datagrams from anybody on the LAN: every opener and the relay's unwrapping take
// any bytes. The first byte chooses: 0 for the bytes as they come (an outsider's, which never
// open), else the rest sealed with the site's key as that kind, so that opening and the contents'
// decoders run on what an insider could send.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/net/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::net;
  if (size == 0) return 0;
  static const subkey key = sealed::discovery_key(open_site_key());
  static const sealed::nonce probe{};
  constexpr std::int64_t now = 1'800'000'000;
  std::span rest(data + 1, size - 1);
  std::vector<std::uint8_t> bytes;
  if (data[0] == 0) {
    bytes.assign(rest.begin(), rest.end());
  } else {
    auto kind = static_cast<wire::datagram_kind>(1 + data[0] % 4);
    bytes = sealed::seal(
        key, kind, rest,
        kind == wire::datagram_kind::answer ? std::span(probe) : std::span(probe).first(0));
  }
  auto p = sealed::open_probe(key, bytes, now);
  auto a = sealed::open_answer(key, bytes, probe, now);
  if (p && a) std::abort();  // one datagram is never both
  if (auto r = sealed::unwrap(bytes)) {
    if (sealed::kind_of(r->probe) != wire::datagram_kind::machine_probe) std::abort();
    sealed::open_probe(key, r->probe, now);
  }
  return 0;
}
