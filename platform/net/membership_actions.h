#pragma once
// What the membership core asks of the I/O around it. The core never touches a socket, a clock
// or a thread: it is told "frame F from link L", "link L lost", "timer T", and the owner's
// calls, and answers with a list of these actions, which the I/O layer carries out in order.
#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "platform/net/liveness.h"
#include "platform/net/session.h"
#include "platform/net/wire.h"

namespace zv::net {

// Links are named by numbers the core hands out (for the links it dials) or is given (for the
// links the I/O layer accepts); a number is never used twice.
using link_id = std::uint64_t;

enum class timer_kind : std::uint8_t {
  migration,      // waiting for the chosen successor's announcement
  leave,          // bounds how long a leave waits for links still opening
  give_up,        // subject: a departed player whose link was announced but never came
  retry_dial,     // subject: a player we dial again after a failed attempt
  reports,        // subject: a player others reported unreachable; the reports expire
  relink,         // subject: a pair of players told to link again; another order may follow
  held_change,    // subject: a player whose early host announcement we keep for a while
  playerless,     // subject: a joined link that has not created its player in time
  retry_join,     // the host was busy: the join is tried again
  join_given_up,  // the join has asked a busy host for as long as it waits
  probe,          // a host looks for other hosts of its room
};

struct timer {
  timer_kind kind = timer_kind::migration;
  std::uint64_t subject = 0;
  friend auto operator<=>(const timer&, const timer&) = default;
};

namespace act {
struct send {  // one frame on a link
  link_id link;
  wire::frame frame;
};
// One data frame to each of `links` (a line to everybody is one action, its frame encoded once);
// the payload stays valid until the actions are carried out.
struct send_data {
  std::vector<link_id> links;
  std::span<const std::uint8_t> payload;
};
struct send_encoded {  // frames already encoded (data that waited for its link)
  link_id link;
  std::vector<std::uint8_t> frames;
};
// Open a TCP connection and end its TLS handshake: dialed(link, true, ...) once both are done,
// dialed(link, false, ...) if the connection fails, lost(link) if it breaks in the handshake.
struct dial {
  link_id link;
  std::uint32_t ipv4;
  std::uint16_t port;
};
struct close {
  link_id link;
  bool flush;  // write what is queued, end our direction, read until the peer ends its own
};
struct watch {  // the handshake is over, or the link's part changed: watch it so from now on
  link_id link;
  liveness how;
};
struct arm {
  timer which;
  std::chrono::milliseconds after;
};
struct disarm {
  timer which;
};
struct emit {  // an event for the owner; from: the link it came over (0: none)
  event what;
  link_id from;
};
// A message for the owner, read in place: the data stays valid until the actions are carried
// out (a line is copied once, into the owner's queue).
struct message {
  link_id from;
  std::uint32_t player;  // the sender
  std::span<const std::uint8_t> data;
};
struct opened {  // the create or join step ends
  open_result result;
};
struct player_done {  // the create-player step ends
  player_result result;
};
struct find_room {  // search for the room being joined; the outcome comes back as found(...)
};
struct probe_room {  // look for other hosts of our room; the outcome comes back as found_hosts(...)
};
struct answer_search {  // answer (or stop answering) searches for the room we host
  bool on;
};
struct left {  // the room is left; close() may return
};
struct changed {  // the room, its players or the own player changed: publish them to the owner
};
}  // namespace act

using action =
    std::variant<act::send, act::send_data, act::send_encoded, act::dial, act::close, act::watch,
                 act::arm, act::disarm, act::emit, act::message, act::opened, act::player_done,
                 act::find_room, act::probe_room, act::answer_search, act::left, act::changed>;

}  // namespace zv::net
