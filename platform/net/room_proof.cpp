/*
 * Hashes a label and then the fields of a claim, keyed with the room's secret, so that only a
 * holder of the secret can compute the proof. There is no separate check: the verifier builds the
 * same proof from its own values and compares the two with same(), so both sides need the same
 * fields in the same order.
 */
#include "platform/net/room_proof.h"

#include <sodium.h>

#include <string>

namespace zv::net::room_proof {
namespace {

static_assert(crypto_generichash_KEYBYTES == std::tuple_size_v<secret>);
static_assert(crypto_generichash_BYTES == std::tuple_size_v<proof>);

// A keyed BLAKE2b over the parts in order, each use under a label of its own, so that no proof
// made for one use passes for another.
class hasher {
 public:
  hasher(const secret& s, const char* label) {
    // The key and the output length are fixed here; done() must ask for the same length, and ends
    // the hash, so a hasher serves for one proof.
    crypto_generichash_init(&state_, s.data(), s.size(), sizeof(proof));
    // The + 1 takes in the label's closing zero, which marks where the label ends and the first
    // part begins.
    add(std::span(reinterpret_cast<const std::uint8_t*>(label),
                  std::char_traits<char>::length(label) + 1));
  }
  hasher& add(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  hasher& add(std::uint32_t v) {
    // Lowest byte first whatever the machine, so that both ends hash alike: 0x01020304 goes in as
    // 04 03 02 01.
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v >> 16),
                                static_cast<std::uint8_t>(v >> 24)};
    return add(le);
  }
  proof done() {
    proof out;
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state state_;
};

}  // namespace

proof for_answer(const secret& s, std::span<const std::uint8_t> probe, const guid& instance,
                 std::uint32_t host) {
  return hasher(s, "zvenira answer").add(probe).add(instance.bytes).add(host).done();
}

proof for_standing(const secret& s, const wire::challenge_bytes& asked, const binding& link,
                   const wire::standing& said) {
  return hasher(s, "zvenira standing")
      .add(asked)
      .add(link)
      .add(said.epoch)
      .add(said.host)
      .add(said.players)
      .add(said.member ? 1u : 0u)
      .done();
}

bool same(const proof& a, const proof& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zv::net::room_proof
