#pragma once
// The room's own secret, and what proves that a host holds it. The host that creates a room makes
// the secret; each player gets it when its player is made (player_created, inside the link's
// TLS); a member that takes over as host keeps the one it got. So a party of this room holds it,
// and an insider who was never a player in the room does not, though it holds the site key.
//
// A room follows another host (healing, merging) only on that host's proof: a keyed hash under
// the secret of what it says, bound to what nobody can replay or relay. A search answer's proof
// covers the probe's nonce (fresh for each search) and the answering host; a standing's covers
// the asker's fresh challenge and the TLS session it travels in (an exporter value, which differs
// on each side of a relay), so a standing passed on from elsewhere proves nothing.
#include <array>
#include <cstdint>
#include <span>

#include "platform/net/guid.h"
#include "platform/net/wire.h"

namespace zv::net::room_proof {

using secret = wire::secret_bytes;
using proof = wire::proof_bytes;
// What the link's TLS session gives both its ends alike (zeros on a link without TLS).
using binding = std::array<std::uint8_t, 32>;

// A host's answer to a probe of nonce `probe`: it holds the room's secret, and hosts as `host`.
proof for_answer(const secret& s, std::span<const std::uint8_t> probe, const guid& instance,
                 std::uint32_t host);
// A host's standing, for the asker's challenge, over the link it is asked on.
proof for_standing(const secret& s, const wire::challenge_bytes& asked, const binding& link,
                   const wire::standing& said);
// In constant time.
bool same(const proof& a, const proof& b);

}  // namespace zv::net::room_proof
