#pragma once
// Who may say what: the link a frame may arrive on, by what the link is to the room. A frame on
// any other link breaks the protocol, and the link is dropped before the frame is looked at.
// What each frame may then change (in which state, about whom) is checked where it is handled;
// docs/protocol.md has the whole table.
#include "platform/net/membership.h"

namespace zv::net {

bool may_arrive(wire::frame_type type, link_role on);
bool may_arrive(const wire::frame& f, link_role on);

}  // namespace zv::net
