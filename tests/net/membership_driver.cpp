/*
 * Plays the I/O layer around a membership core. A step hands the core a frame, a connection result
 * or a timer, and take() then sorts the actions the core queued into containers per link or per
 * kind, which the test reads. Ready-made rooms are built from those same steps: host_room and
 * join_member for the hosting side, reach_host and join_room for the joining side. A test that
 * calls the core directly has to call take() itself, or the actions wait for the next step.
 */
#include "tests/net/membership_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zv::net::testing {

using namespace std::chrono_literals;

// Random bytes as the core asks for them: a room's secret is always the tests' own, a challenge
// a count, so that tests can make the proofs a host of the room would make.
driver::driver()
    : core({1000ms, 400ms, [this] { return next_token++; },
            [this](std::span<std::uint8_t> out) {
              // The buffer's length is what tells the two requests apart. Other lengths get
              // consecutive bytes, and the count carries on from one request to the next.
              if (out.size() == room_secret.size())
                std::copy(room_secret.begin(), room_secret.end(), out.begin());
              else
                for (auto& b : out) b = next_random++;
            }}) {}

void driver::take() {
  for (auto& a : core.actions()) {
    if (auto* s = std::get_if<act::send>(&a)) {
      sent[s->link].push_back(s->frame);
    } else if (auto* d = std::get_if<act::send_data>(&a)) {
      for (auto l : d->links) sent[l].push_back(wire::data{{d->payload.begin(), d->payload.end()}});
    } else if (auto* e = std::get_if<act::send_encoded>(&a)) {
      // Frames that come already encoded are decoded again, so that frames<T>() finds them like
      // the rest. A result of 0 would keep this loop from moving on, so the assertion ends take()
      // there.
      std::span<const std::uint8_t> rest(e->frames);
      while (!rest.empty()) {
        wire::frame f;
        auto used = wire::decode(rest, f);
        ASSERT_TRUE(used != 0 && used != wire::malformed);
        sent[e->link].push_back(std::move(f));
        rest = rest.subspan(used);
      }
    } else if (auto* d = std::get_if<act::dial>(&a)) {
      dials[d->link] = {d->ipv4, d->port};
    } else if (auto* c = std::get_if<act::close>(&a)) {
      closed.insert(c->link);
    } else if (auto* w = std::get_if<act::watch>(&a)) {
      watched[w->link] = w->how;
    } else if (auto* t = std::get_if<act::arm>(&a)) {
      timers[t->which] = t->after;
    } else if (auto* t = std::get_if<act::disarm>(&a)) {
      timers.erase(t->which);
    } else if (auto* e = std::get_if<act::emit>(&a)) {
      events.push_back(e->what);
    } else if (auto* m = std::get_if<act::message>(&a)) {
      events.push_back({event::type::message, m->player, {}, {m->data.begin(), m->data.end()}});
    } else if (auto* o = std::get_if<act::opened>(&a)) {
      opened.push_back(o->result);
    } else if (auto* p = std::get_if<act::player_done>(&a)) {
      created.push_back(p->result);
    } else if (std::holds_alternative<act::find_room>(a)) {
      ++searches;
    } else if (std::holds_alternative<act::probe_room>(a)) {
      ++probes;
    } else if (std::holds_alternative<act::left>(a)) {
      left = true;
      // Once the core has left, a test can no longer fire a timer that was armed before.
      timers.clear();
    }
  }
  core.actions().clear();
}

void driver::frame(link_id l, wire::frame f) {
  core.frame(l, f);
  take();
}

void driver::lost(link_id l) {
  core.lost(l);
  take();
}

void driver::fire(timer_kind kind, std::uint64_t subject) {
  timer t{kind, subject};
  // Taken out of the map before the core hears of it, so a timer that the core arms again in this
  // same step stays recorded.
  ASSERT_TRUE(timers.erase(t)) << "the timer was not armed";
  core.fired(t);
  take();
}

link_id driver::accept(std::uint32_t ipv4) {
  auto l = next_accepted++;
  core.accepted(l, ipv4);
  take();
  return l;
}

std::uint32_t driver::host_room(std::uint32_t max_players) {
  create_room_params p;
  p.application = core_app;
  p.name = "room";
  p.max_players = max_players;
  core.create_room(p, core_room, own_port);
  core.create_player("host");
  take();
  return core.own_player();
}

driver::member_link driver::join_member(const std::string& name, bool with_player,
                                        std::uint32_t ipv4) {
  auto l = accept(ipv4);
  frame(l, join_hello());
  if (!with_player) return {l, 0};
  frame(l, wire::create_player{name});
  // The link is new, so a player_created found on it answers the request just made; id 0 means
  // that none came.
  auto created = frames<wire::player_created>(l);
  return {l, created.empty() ? 0 : created.back().id};
}

link_id driver::reach_host() {
  core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
  take();
  EXPECT_EQ(dials.size(), 1u);
  auto host = dials.rbegin()->first;
  core.dialed(host, true, 0x0A000001);
  take();
  return host;
}

link_id driver::join_room(std::vector<wire::member> roster, std::uint32_t host_id,
                          std::uint32_t own_id, std::vector<wire::pair_token> tokens) {
  auto host = reach_host();
  // A room of epoch 1. The welcome comes first, then our request for a player, and the
  // player_created that answers it brings our id, the pair tokens and the room's secret.
  wire::welcome w{"room", 0, 1, host_id, wire::flag_migrate_host | wire::flag_keep_alive, roster};
  frame(host, w);
  core.create_player("me");
  take();
  frame(host, wire::player_created{own_id, tokens, room_secret});
  clear();
  return host;
}

link_id driver::mesh_from(std::uint32_t from, std::uint64_t token) {
  auto l = accept();
  frame(l, peer_hello(from, token));
  return l;
}

membership::host_answer driver::answer_from(membership::endpoint at, std::uint32_t host,
                                            std::span<const std::uint8_t> probe,
                                            const wire::secret_bytes& secret) {
  return {at, host, room_proof::for_answer(secret, probe, core_room, host)};
}

wire::standing driver::standing_for(link_id l, wire::standing s, const wire::secret_bytes& secret,
                                    const room_proof::binding& binding) const {
  auto hellos = frames<wire::hello>(l);
  // The expectation does not stop the test, so a link without a hello gets a zero challenge
  // instead of a read from an empty vector. The proof covers s as the caller filled it in.
  EXPECT_FALSE(hellos.empty()) << "no check was asked on that link";
  s.proof = room_proof::for_standing(
      secret, hellos.empty() ? wire::challenge_bytes{} : hellos.back().challenge, binding, s);
  return s;
}

std::size_t driver::count(event::type what, std::uint32_t player) const {
  std::size_t n = 0;
  for (auto& e : events)
    if (e.what == what && e.player == player) ++n;
  return n;
}

// The watched map and the counters stay as well, so later links, tokens and random bytes go on
// from where they were.
void driver::clear() {
  sent.clear();
  events.clear();
  closed.clear();
  dials.clear();
  opened.clear();
  created.clear();
  searches = 0;
  probes = 0;
  left = false;
}

wire::hello join_hello() {
  wire::hello h;
  h.application = core_app;
  h.instance = core_room;
  h.listen_port = 6000;
  return h;
}

wire::hello peer_hello(std::uint32_t player, std::uint64_t token) {
  auto h = join_hello();
  h.kind = wire::hello_kind::peer;
  h.player = player;
  h.token = token;
  return h;
}

}  // namespace zv::net::testing
