// The membership core driven by hand: frames in, actions out, no sockets and no clock.
#include <gtest/gtest.h>

#include "tests/net/membership_driver.h"

namespace zv::net::testing {
namespace {

using type = event::type;

// We (0x01000003) joined the host (0x01000001) beside b (0x01000002, whose mesh link came in),
// then c (0x01000004) arrived and we dialled it: the host link and both mesh links.
struct joined_beside_two {
  link_id h, lb, lc;
};
joined_beside_two join_beside_b_then_c(driver& d) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  // The token 55 reaches us with our own player_created, and b presents the same one on the next
  // line, which is why its link is taken at once.
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto lb = d.mesh_from(b, 55);
  d.frame(h, wire::player_added{{c, 0x0A000004, 5004, "c"}, 66, false});
  // join_room cleared the dials it caused, so the one entry here is the dial to c. Calling this
  // helper on a driver with other dials noted would pick the wrong link.
  auto lc = d.dials.begin()->first;
  d.core.dialed(lc, true, 0x0A000004);
  d.take();
  return {h, lb, lc};
}

TEST(HostAdmits, EachHelloGetsItsAnswer) {
  // Each of these differs from a good join hello in one field, so a row can fail for one reason
  // only.
  auto version = join_hello(), app = join_hello(), other = join_hello(), magic = join_hello();
  version.version = 99;
  app.application = guid::random();
  other.instance = guid::random();
  magic.magic = 1;
  struct {
    const char* what;
    wire::hello hello;
    std::uint32_t max_players;
    std::optional<wire::refuse_reason> refused;  // nullopt: welcomed
    bool answered;
  } rows[] = {
      {"a join", join_hello(), 0, std::nullopt, true},
      {"another version", version, 0, wire::refuse_reason::refused, true},
      {"another application", app, 0, wire::refuse_reason::refused, true},
      {"another room", other, 0, wire::refuse_reason::not_found, true},
      {"a full room", join_hello(), 1, wire::refuse_reason::room_full, true},
      {"a wrong magic", magic, 0, std::nullopt, false},
  };
  for (auto& r : rows) {
    driver d;
    // The host's own player takes a place. With max_players 1 the room is therefore full before
    // the stranger comes, while 0 sets no limit.
    d.host_room(r.max_players);
    auto l = d.accept();
    d.frame(l, r.hello);
    auto welcomes = d.frames<wire::welcome>(l);
    auto refusals = d.frames<wire::refuse>(l);
    if (!r.answered) {
      // A connection with the wrong magic does not speak our protocol, so it is closed without
      // even a refusal. The other rejected rows get one refuse frame with a reason first, and then
      // the close.
      EXPECT_TRUE(d.sent[l].empty()) << r.what;
      EXPECT_TRUE(d.closed.contains(l)) << r.what;
    } else if (r.refused) {
      ASSERT_EQ(refusals.size(), 1u) << r.what;
      EXPECT_EQ(refusals[0].reason, *r.refused) << r.what;
      EXPECT_TRUE(d.closed.contains(l)) << r.what;
    } else {
      ASSERT_EQ(welcomes.size(), 1u) << r.what;
      EXPECT_EQ(welcomes[0].roster.size(), 1u) << r.what;
      EXPECT_FALSE(d.closed.contains(l)) << r.what;
    }
    // Nothing was cleared since host_room, so this also holds the core to raising no event for the
    // host's own player. Others become events when they create a player, not when they are
    // welcomed.
    EXPECT_TRUE(d.events.empty()) << r.what << ": a stranger is nobody's event";
  }
}

TEST(HostAdmits, ANewPlayerGetsATokenForEveryOtherPlayerAndTheyGetTheSame) {
  driver d;
  auto h = d.host_room();
  auto b = d.join_member("b");
  // Joins between b and c without creating a player. It uses up no player number, so c still gets
  // 3 after b's 2, and it is not in the final count of three: the host, b and c.
  auto probe = d.join_member("", false);
  auto c = d.join_member("c", true, 0x0A000003);
  // An id holds the room's epoch in its top byte and the order of arrival below it: epoch 1 and
  // the second player give 0x01000002. Later tests write such ids out and compare them to tell who
  // came first.
  EXPECT_EQ(b.id, (1u << 24) | 2);
  EXPECT_EQ(c.id, (1u << 24) | 3);
  auto created = d.frames<wire::player_created>(c.link);
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].tokens.size(), 1u) << "the host's own player needs no mesh link";
  EXPECT_EQ(created[0].tokens[0].player, b.id);
  auto at_b = d.frames<wire::player_added>(b.link);
  ASSERT_EQ(at_b.size(), 1u);
  // The host makes one token for the pair and gives it to both ends. c presents it or is presented
  // with it on the mesh link, and a difference here would keep the two from accepting each other.
  EXPECT_EQ(at_b[0].token, created[0].tokens[0].token);
  // The address is the one the host saw c connect from, and the port is the listen_port of c's
  // hello. Together they are where b has to dial.
  EXPECT_EQ(at_b[0].who.ipv4, 0x0A000003u);
  EXPECT_EQ(at_b[0].who.port, 6000);
  auto at_probe = d.frames<wire::player_added>(probe.link);
  ASSERT_EQ(at_probe.size(), 1u) << "a member without a player still hears of arrivals";
  EXPECT_EQ(at_probe[0].token, 0u) << "but gets no token: it opens no link";
  EXPECT_EQ(d.count(type::player_added, b.id), 1u);
  EXPECT_EQ(d.count(type::player_added, c.id), 1u);
  EXPECT_EQ(d.core.player_count(), 3u);
  (void)h;
}

TEST(HostFrames, WhatAMemberLinkMaySay) {
  // There are three outcomes: the data becomes a message event, the frame is passed over with the
  // link left as it was, or the link is closed. The frames that end in a drop are a repeated hello
  // and those a host sends to its members.
  enum class effect { message, nothing, dropped };
  struct {
    const char* what;
    wire::frame frame;
    bool with_player;
    effect expect;
  } rows[] = {
      {"data from a player", wire::data{{1, 2, 3, 4}}, true, effect::message},
      {"data from a member without a player", wire::data{{1, 2, 3, 4}}, false, effect::nothing},
      {"a ping", wire::ping{}, true, effect::nothing},
      {"a second create_player", wire::create_player{"again"}, true, effect::nothing},
      {"a second hello", join_hello(), true, effect::dropped},
      {"a welcome", wire::welcome{}, true, effect::dropped},
      {"a player_added", wire::player_added{{77, 1, 1, "x"}, 1, false}, true, effect::dropped},
      {"a player_removed", wire::player_removed{77}, true, effect::dropped},
      {"a moved", wire::moved{0x0A000009, 5009}, true, effect::dropped},
  };
  for (auto& r : rows) {
    driver d;
    d.host_room();
    auto m = d.join_member("m", r.with_player);
    // Joining has raised a player_added event and sent frames to m. They have to go first, because
    // the rows that expect nothing check that both lists are empty.
    d.clear();
    d.frame(m.link, r.frame);
    switch (r.expect) {
      case effect::message: EXPECT_EQ(d.count(type::message, m.id), 1u) << r.what; break;
      case effect::nothing:
        EXPECT_TRUE(d.events.empty()) << r.what;
        EXPECT_FALSE(d.closed.contains(m.link)) << r.what;
        EXPECT_TRUE(d.sent[m.link].empty()) << r.what;
        break;
      case effect::dropped:
        EXPECT_TRUE(d.closed.contains(m.link)) << r.what;
        // The member without a player has id 0. Nobody was told of its arrival, so there would be
        // no removal to look for if it were dropped.
        if (m.id) {
          EXPECT_EQ(d.count(type::player_removed, m.id), 1u) << r.what;
        }
        break;
    }
  }
}

TEST(HostFrames, AMemberThatLeavesOrBreaksIsRemovedEverywhere) {
  // A goodbye and a broken link must end alike for those who stay: one event here, one
  // player_removed at c, and the count down from three to two.
  for (bool leaves : {true, false}) {
    driver d;
    d.host_room();
    auto b = d.join_member("b");
    auto c = d.join_member("c");
    d.clear();
    if (leaves)
      d.frame(b.link, wire::leave{});
    else
      d.lost(b.link);
    EXPECT_EQ(d.count(type::player_removed, b.id), 1u);
    auto told = d.frames<wire::player_removed>(c.link);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, b.id);
    EXPECT_EQ(d.core.player_count(), 2u);
  }
}

TEST(MemberSide, TheWelcomeOpensTheRoomInOrderOfArrival) {
  driver d;
  auto host = d.reach_host();
  auto hellos = d.frames<wire::hello>(host);
  ASSERT_EQ(hellos.size(), 1u);
  // The hello goes out as soon as the dial succeeds, inside reach_host. It carries our own
  // listening port, which the host needs so that it can tell the other players where to dial us.
  EXPECT_EQ(hellos[0].kind, wire::hello_kind::join);
  EXPECT_EQ(hellos[0].listen_port, own_port);
  d.frame(host,
          wire::welcome{"room",
                        0,
                        1,
                        0x01000001,
                        wire::flag_migrate_host,
                        {{0x01000001, 0, 5001, "host"}, {0x01000002, 0x7F000001, 5002, "b"}}});
  // The owner's join step is answered by the welcome itself, before we have asked for a player.
  // The result lists the players in roster order, the host first and then b.
  ASSERT_EQ(d.opened.size(), 1u);
  ASSERT_EQ(d.opened[0].players.size(), 2u);
  EXPECT_EQ(d.opened[0].players[0].id, 0x01000001u);
  EXPECT_EQ(d.opened[0].players[1].id, 0x01000002u);
  EXPECT_TRUE(d.events.empty()) << "the players present come with the step, not as events";
  EXPECT_EQ(d.core.state(), room_state::member);
}

TEST(MemberSide, ARefusalEndsTheJoin) {
  struct {
    const char* what;
    wire::refuse_reason refusal;
    status expected;
  } rows[] = {
      {"room full", wire::refuse_reason::room_full, status::room_full},
      {"refused", wire::refuse_reason::refused, status::refused},
  };
  // These two refusals are final: the step is answered at once and the core is idle again. A busy
  // refusal is treated differently and leads to another ask, as the Bounds tests show.
  for (auto& r : rows) {
    driver d;
    auto host = d.reach_host();
    d.frame(host, wire::refuse{r.refusal});
    ASSERT_EQ(d.opened.size(), 1u) << r.what;
    EXPECT_EQ(d.opened[0].code, r.expected) << r.what;
    EXPECT_EQ(d.core.state(), room_state::idle) << r.what;
  }
}

// Another site's host (or a copy of another version) turns our key down in the handshake: asking
// it again, or looking for the room elsewhere, would change nothing. A host that drops us in the
// handshake without a word is only busy, and is asked again.
TEST(MemberSide, AHostThatTurnsOurKeyDownEndsTheJoinAtOnce) {
  for (bool refused : {true, false}) {
    driver d;
    d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
    d.take();
    ASSERT_EQ(d.dials.size(), 1u);
    auto host = d.dials.begin()->first;
    if (refused) {
      // The I/O layer tells the core of a refused key through its own call. A plain lost() on the
      // same link, with no dialed() before it, is taken for a busy host and arms the retry timer.
      d.core.key_refused(host);
      d.take();
    } else {
      d.lost(host);
    }
    // No search in either case: the host did answer at that endpoint, so the address is not stale.
    // That sets this apart from a dial that fails outright, which does start a search.
    EXPECT_EQ(d.searches, 0) << refused;
    EXPECT_EQ(d.timers.contains({timer_kind::retry_join, 0}), !refused) << refused;
    if (!refused) continue;
    ASSERT_EQ(d.opened.size(), 1u);
    EXPECT_EQ(d.opened[0].code, status::key_differs);
    EXPECT_EQ(d.core.state(), room_state::idle);
  }
}

TEST(MemberSide, AStaleEndpointIsLookedForAgainOnce) {
  driver d;
  d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
  d.take();
  // A remembered endpoint that cannot be reached may be out of date, so the core asks for a search
  // before it reports anything to the owner.
  d.core.dialed(d.dials.begin()->first, false, 0);
  d.take();
  EXPECT_EQ(d.searches, 1);
  d.core.found(membership::endpoint{0x0A000009, 5009});
  d.take();
  ASSERT_EQ(d.dials.size(), 2u);
  // The dials were not cleared, so the map holds both attempts, and the one with the higher link
  // number is the new one. The first failure led to a search; the failure of this one ends the
  // join.
  auto second = d.dials.rbegin()->first;
  EXPECT_EQ(d.dials[second].ipv4, 0x0A000009u);
  d.core.dialed(second, false, 0);
  d.take();
  ASSERT_EQ(d.opened.size(), 1u);
  EXPECT_EQ(d.opened[0].code, status::connection_failed)
      << "a searched endpoint is not searched again";
}

TEST(MemberSide, MeshLinksAreTakenOnlyWithTheTokenTheHostGave) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003;
  // Held is the middle way for a player we know with a token we do not know yet: the host's order
  // for that link may still be on its way. A claim that no later order could make good is dropped
  // at once.
  enum class fate { taken, held, dropped };  // held: it delivers nothing until its token is given
  struct {
    const char* what;
    std::uint32_t claimed;
    std::uint64_t token;
    fate expected;
  } rows[] = {
      {"the announced player with its token", b, 55, fate::taken},
      {"the announced player with another token", b, 56, fate::held},
      {"the host's player (it needs no mesh link)", host, 55, fate::dropped},
      {"a player nobody announced", 0x01000009, 55, fate::dropped},
      {"no token at all", b, 0, fate::dropped},
  };
  for (auto& r : rows) {
    driver d;
    d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
    auto l = d.mesh_from(r.claimed, r.token);
    // Data sent straight after the hello shows the three fates apart. A taken link turns it into a
    // message, a held one keeps it back and stays open, and a dropped one is closed.
    d.frame(l, wire::data{{'h', 'i', '!', '!'}});
    EXPECT_EQ(d.count(type::message, r.claimed), r.expected == fate::taken ? 1u : 0u) << r.what;
    EXPECT_EQ(d.closed.contains(l), r.expected == fate::dropped) << r.what;
  }
}

TEST(MemberSide, AnAnnouncedNewcomerIsDialledWithItsToken) {
  const std::uint32_t host = 0x01000001, me = 0x01000002, c = 0x01000003;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
  d.frame(h, wire::player_added{{c, 0x7F000001, 5003, "c"}, 77, false});
  EXPECT_EQ(d.count(type::player_added, c), 1u);
  ASSERT_EQ(d.dials.size(), 1u);
  auto [l, ep] = *d.dials.begin();
  EXPECT_EQ(ep.ipv4, 0x0A000001u) << "a loopback address is the host's machine";
  EXPECT_EQ(ep.port, 5003);
  d.core.dialed(l, true, 0x0A000001);
  d.take();
  auto hellos = d.frames<wire::hello>(l);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].player, me);
  // The one who dials proves itself: the hello names our own player and carries the token that
  // came with the announcement, and the far side checks it against its own copy.
  EXPECT_EQ(hellos[0].token, 77u);
}

// A dial fails when its connection does, or when the connection breaks before its handshake
// ended (a newcomer that the whole room dials at once may not end them all in time). What we say
// to the player meanwhile waits for the link that comes up.
TEST(MemberSide, ADialThatKeepsFailingIsRetriedThenReported) {
  const std::uint32_t host = 0x01000001, me = 0x01000002, c = 0x01000003;
  for (bool in_handshake : {false, true}) {
    driver d;
    auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
    d.frame(h, wire::player_added{{c, 0x0A000003, 5003, "c"}, 77, false});
    std::vector<std::uint8_t> line{'w', 'a', 'i', 't'};
    // Sent while the first dial is still under way. The line has no link to go out on, and it must
    // survive three failed attempts and the report to the host.
    d.core.send(c, line);
    d.take();
    for (int attempt = 1; attempt <= 3; ++attempt) {
      ASSERT_EQ(d.dials.size(), 1u) << in_handshake << attempt;
      auto l = d.dials.begin()->first;
      // Emptied on every round, so that the next round finds just the dial that the retry timer
      // caused.
      d.dials.clear();
      // The two ways to fail: the link breaks before dialed() was reported, or the dial itself is
      // reported as failed. Both count as one attempt.
      if (in_handshake)
        d.lost(l);
      else
        d.core.dialed(l, false, 0), d.take();
      if (attempt < 3) {
        // After the first and second failure the host hears nothing and a retry timer for c is
        // armed. The third failure sends one link_lost instead, and from then on the host decides.
        EXPECT_TRUE(d.frames<wire::link_lost>(h).empty()) << in_handshake << attempt;
        d.fire(timer_kind::retry_dial, c);
      }
    }
    auto reports = d.frames<wire::link_lost>(h);
    ASSERT_EQ(reports.size(), 1u) << in_handshake;
    EXPECT_EQ(reports[0].id, c);
    // The host has the pair link again: the line goes over that link.
    d.frame(h, wire::relink{c, 78, true});
    // The order tells us to dial, so a fresh attempt starts although the earlier ones were used
    // up. Once that link is up the waiting line goes out over it, and just once.
    ASSERT_EQ(d.dials.size(), 1u) << in_handshake;
    auto l = d.dials.begin()->first;
    d.core.dialed(l, true, 0x0A000003);
    d.take();
    auto data = d.frames<wire::data>(l);
    ASSERT_EQ(data.size(), 1u) << in_handshake;
    EXPECT_EQ(data[0].bytes, line);
  }
}

TEST(MemberSide, ARemovedPlayerGoesOnlyOnceItsLastDataIsRead) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto l = d.mesh_from(b, 55);
  // The host's word and b's last lines travel on different links, so either may arrive first. The
  // removal is remembered, and the event waits until b's own link ends; otherwise a message could
  // follow the removal of its sender.
  d.frame(h, wire::player_removed{b});
  EXPECT_EQ(d.count(type::player_removed, b), 0u) << "its link still carries its last lines";
  d.frame(l, wire::data{{'l', 'a', 's', 't'}});
  d.lost(l);
  EXPECT_EQ(d.count(type::message, b), 1u);
  EXPECT_EQ(d.count(type::player_removed, b), 1u);
  // A removal that names ourselves is different: there is no link to wait for, the session is over
  // for the owner and the core goes idle.
  d.frame(h, wire::player_removed{me});
  EXPECT_EQ(d.count(type::session_lost, 0), 1u) << "the host put us out";
  EXPECT_EQ(d.core.state(), room_state::idle);
}

TEST(Migration, TheEarliestArrivalTakesOverAndTheOthersFollowIt) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  driver d;
  auto [h, lb, lc] = join_beside_b_then_c(d);
  d.clear();
  // Of the players left, b has the lowest id (2 against our 3 and c's 4), so we wait for b to
  // announce itself. The timer bounds that wait.
  d.lost(h);
  EXPECT_EQ(d.count(type::player_removed, host), 1u);
  EXPECT_EQ(d.core.state(), room_state::migrating);
  EXPECT_TRUE(d.timers.contains({timer_kind::migration, 0}));
  // The announcement carries the next epoch, 2, names its sender as host and lists us in its
  // roster. That ends the migration without a new join: we keep our id and the links we have.
  d.frame(lb, wire::host_changed{2, b, {b, me, c}});
  EXPECT_EQ(d.core.state(), room_state::member);
  EXPECT_EQ(d.core.host_player(), b);
  EXPECT_EQ(d.count(type::host_changed, b), 1u);
  EXPECT_FALSE(d.timers.contains({timer_kind::migration, 0}));
  EXPECT_FALSE(d.closed.contains(lc)) << "the other mesh links stay";
}

TEST(Migration, ACandidateThatDiesOrStaysSilentIsPassedOver) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, c = 0x01000003, me = 0x01000004;
  for (bool dies : {true, false}) {
    driver d;
    auto h = d.join_room(
        {{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}, {c, 0x0A000003, 5003, "c"}}, host, me,
        {{b, 55}, {c, 56}});
    auto lb = d.mesh_from(b, 55);
    auto lc = d.mesh_from(c, 56);
    d.lost(h);
    // Whether b's link breaks or the migration timer runs out, b is removed and the wait moves on
    // to c, the next lowest id. We are 4, so it is not our turn yet.
    if (dies)
      d.lost(lb);
    else
      d.fire(timer_kind::migration);
    EXPECT_EQ(d.count(type::player_removed, b), 1u);
    EXPECT_EQ(d.core.state(), room_state::migrating) << "c is awaited now";
    // c announces epoch 2, not 3. b never took over, so the room has gone up by no more than one
    // epoch since the host was lost.
    d.frame(lc, wire::host_changed{2, c, {c, me}});
    EXPECT_EQ(d.core.host_player(), c);
  }
}

TEST(Migration, TheLastEarliestBecomesHostAndTellsEveryLink) {
  const std::uint32_t host = 0x01000001, me = 0x01000002, c = 0x01000003;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
  d.frame(h, wire::player_added{{c, 0x0A000003, 5003, "c"}, 66, false});
  auto lc = d.dials.begin()->first;
  d.core.dialed(lc, true, 0x0A000003);
  d.take();
  d.clear();
  d.lost(h);
  // With the host gone our 2 is lower than c's 3, so there is nobody to wait for. We become host
  // in the same step that reports the loss, and c is told of it in that step.
  EXPECT_EQ(d.core.state(), room_state::host);
  auto told = d.frames<wire::host_changed>(lc);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].epoch, 2u);
  EXPECT_EQ(told[0].host, me);
  EXPECT_EQ(d.count(type::host_changed, me), 1u);
  // New ids carry the new epoch.
  auto n = d.join_member("n");
  // Numbering starts again at 1 under epoch 2, which gives 0x02000001. It cannot clash with
  // 0x01000001 of the old host, because the epoch is part of the id.
  EXPECT_EQ(n.id, (2u << 24) | 1);
}

TEST(Leave, WaitsForLinksStillOpeningThenSaysGoodbyeOnEveryLink) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto lb = d.mesh_from(b, 55);
  d.frame(h, wire::player_added{{c, 0x0A000004, 5004, "c"}, 66, false});
  // Read before the clear, which empties dials. The link to c is at this point dialled but not yet
  // connected.
  auto lc = d.dials.begin()->first;
  d.clear();
  d.core.leave();
  d.take();
  // Leaving at once would keep the goodbye from c, which has been told of us and would be left
  // with a link that just fails. The core therefore holds the whole leave back until the dial has
  // an answer.
  EXPECT_FALSE(d.left) << "the link to c is still being opened";
  d.core.dialed(lc, true, 0x0A000004);
  d.take();
  EXPECT_TRUE(d.left);
  EXPECT_EQ(d.frames<wire::leave>(h).size(), 1u);
  EXPECT_EQ(d.frames<wire::leave>(lb).size(), 1u);
  EXPECT_EQ(d.frames<wire::leave>(lc).size(), 1u);
  EXPECT_TRUE(d.closed.contains(h) && d.closed.contains(lb) && d.closed.contains(lc));
  EXPECT_EQ(d.core.state(), room_state::idle);
}

TEST(Leave, IsBoundedByTheConnectTimeout) {
  const std::uint32_t host = 0x01000001, me = 0x01000003, c = 0x01000004;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
  d.frame(h, wire::player_added{{c, 0x0A000004, 5004, "c"}, 66, false});
  d.core.leave();
  d.take();
  EXPECT_FALSE(d.left);
  // The dial to c gets no answer in this test, so only the timer can end the wait. fire() fails on
  // a timer that is not armed, which shows that leave() did arm it.
  d.fire(timer_kind::leave);
  EXPECT_TRUE(d.left);
}

// ---- who may say what: hostile rows ------------------------------------------------------------

TEST(Trust, AReportOfALostLinkAloneRemovesNobody) {
  enum class reporter_is { without_player, player };
  enum class about { other_player, itself, the_host, unknown };
  struct {
    const char* what;
    reporter_is reporter;
    about accused;
    bool relink;
  } rows[] = {
      {"a connection without a player about a player", reporter_is::without_player,
       about::other_player, false},
      {"a player about another player", reporter_is::player, about::other_player, true},
      {"a player about itself", reporter_is::player, about::itself, false},
      {"a player about the host", reporter_is::player, about::the_host, false},
      {"a player about nobody", reporter_is::player, about::unknown, false},
  };
  for (auto& r : rows) {
    driver d;
    auto h = d.host_room();
    auto victim = d.join_member("victim");
    d.join_member("third");  // so that one report is not most of the room
    auto liar = d.join_member("liar", r.reporter == reporter_is::player);
    // What gets reported is a player id. h is the id of the host's own player, and the last value
    // is an id that nobody in this room has.
    std::uint32_t accused = r.accused == about::other_player ? victim.id
                            : r.accused == about::itself     ? liar.id
                            : r.accused == about::the_host   ? h
                                                             : 0x7F000001;
    d.clear();
    d.frame(liar.link, wire::link_lost{accused});
    EXPECT_TRUE(d.events.empty()) << r.what;
    EXPECT_TRUE(d.closed.empty()) << r.what;
    // The reporter counts only if it has a player: host, victim and third make 3, and with a
    // player of its own the liar makes 4. The number has to be the same as before the report.
    EXPECT_EQ(d.core.player_count(), r.reporter == reporter_is::player ? 4u : 3u) << r.what;
    auto to_victim = d.frames<wire::relink>(victim.link);
    auto to_liar = d.frames<wire::relink>(liar.link);
    if (!r.relink) {
      EXPECT_TRUE(to_victim.empty() && to_liar.empty()) << r.what;
      continue;
    }
    ASSERT_EQ(to_victim.size(), 1u) << r.what;
    ASSERT_EQ(to_liar.size(), 1u) << r.what;
    // victim arrived as player 2 and the liar as player 4, so the victim is told to dial and the
    // liar to expect it. Had both been told to dial, or neither, the pair would end up with two
    // links or with none.
    EXPECT_EQ(to_victim[0].player, liar.id) << "the earlier arrival dials";
    EXPECT_TRUE(to_victim[0].dial);
    EXPECT_EQ(to_liar[0].player, victim.id);
    EXPECT_FALSE(to_liar[0].dial);
    // Both sides need the same new token, since the one that waits takes the incoming link by
    // comparing it.
    EXPECT_EQ(to_liar[0].token, to_victim[0].token);
    // Reported again while the order stands: no second order.
    d.clear();
    d.frame(liar.link, wire::link_lost{accused});
    EXPECT_TRUE(d.frames<wire::relink>(victim.link).empty()) << r.what;
    EXPECT_TRUE(d.events.empty()) << r.what;
  }
}

// Most of the room reporting a player at once is what a newcomer that a crowd dials all together
// sees too: a report counts only once its pair has been told to link again.
TEST(Trust, APlayerMostOfTheRoomCannotReachIsRemoved) {
  driver d;
  d.host_room();
  auto a = d.join_member("a");
  auto b = d.join_member("b");
  auto x = d.join_member("x");
  d.clear();
  // x has three fellows: the host, a and b. These first two reports do not count towards a removal
  // yet; each one makes the host order a new link for that pair.
  d.frame(a.link, wire::link_lost{x.id});
  d.frame(b.link, wire::link_lost{x.id});
  EXPECT_EQ(d.count(type::player_removed, x.id), 0u) << "two of three, but the first reports";
  EXPECT_EQ(d.frames<wire::relink>(x.link).size(), 2u) << "each pair links again";
  // Now the pairs have had their second chance, so reports begin to count. One of three is not
  // most of them, but b's on top makes two of three, and x goes.
  d.frame(a.link, wire::link_lost{x.id});
  EXPECT_EQ(d.count(type::player_removed, x.id), 0u) << "one of x's three fellows";
  d.frame(b.link, wire::link_lost{x.id});
  EXPECT_EQ(d.count(type::player_removed, x.id), 1u) << "two of three";
  // The notice goes to x as well, over its own link, so it can end its session instead of taking
  // the silence for a lost host.
  auto told = d.frames<wire::player_removed>(x.link);
  ASSERT_EQ(told.size(), 1u) << "x learns it was removed";
  EXPECT_EQ(told[0].id, x.id);
}

TEST(Trust, ReportsExpire) {
  driver d;
  d.host_room();
  auto a = d.join_member("a");
  auto b = d.join_member("b");
  auto x = d.join_member("x");
  d.frame(a.link, wire::link_lost{x.id});
  d.frame(b.link, wire::link_lost{x.id});  // the first reports: the pairs link again
  d.frame(a.link, wire::link_lost{x.id});
  // Forgets a's counted report. Without this, b's next one would make two of x's three fellows and
  // x would be removed; with it b stands alone again.
  d.fire(timer_kind::reports, x.id);
  d.frame(b.link, wire::link_lost{x.id});
  EXPECT_EQ(d.count(type::player_removed, x.id), 0u);
  // Nothing was cleared, so this counts from the start of the test: one order for a and x, one for
  // b and x. The later reports have not added a third while those orders stand.
  EXPECT_EQ(d.frames<wire::relink>(x.link).size(), 2u) << "one order for each pair";
}

// The ordered link can fail as the first did (a newcomer too busy to end its handshakes): its
// reporter says so again, and the pair is ordered again once the standing order ends; never
// sooner, and not for a report of the old link that crossed the order.
TEST(Trust, APairWhoseOrderedLinkFailsTooIsOrderedAgainWhenTheOrderEnds) {
  enum class second_report { none, same_reporter, other_side };
  struct {
    const char* what;
    second_report again;
    std::size_t orders_after_end;
  } rows[] = {
      {"nobody reports again", second_report::none, 0},
      {"the reporter reports the pair again", second_report::same_reporter, 1},
      {"the other side's report crossed the order", second_report::other_side, 0},
  };
  for (auto& r : rows) {
    driver d;
    d.host_room();
    auto a = d.join_member("a");
    // b and c only fill the room. x then has four fellows, so a's reports alone cannot remove it,
    // and the test sees nothing but the orders.
    d.join_member("b");
    d.join_member("c");
    auto x = d.join_member("x");
    d.frame(a.link, wire::link_lost{x.id});
    ASSERT_EQ(d.frames<wire::relink>(a.link).size(), 1u) << r.what;
    d.clear();
    // A second report from a can only concern the ordered link, as a has already reported the old
    // one. A first report from x may still be about the old link, so it must not count as a
    // failure of the new one.
    if (r.again == second_report::same_reporter) d.frame(a.link, wire::link_lost{x.id});
    if (r.again == second_report::other_side) d.frame(x.link, wire::link_lost{a.id});
    EXPECT_TRUE(d.frames<wire::relink>(a.link).empty()) << r.what << ": not while the order stands";
    EXPECT_EQ(d.count(type::player_removed, x.id), 0u) << r.what;
    // The timer's subject holds the pair in one number, the earlier arrival in the upper half and
    // the later one in the lower. For a = 0x01000002 and x = 0x01000005 that is
    // 0x0100000201000005.
    d.fire(timer_kind::relink, (std::uint64_t{a.id} << 32) | x.id);
    auto to_a = d.frames<wire::relink>(a.link);
    auto to_x = d.frames<wire::relink>(x.link);
    ASSERT_EQ(to_a.size(), r.orders_after_end) << r.what;
    ASSERT_EQ(to_x.size(), r.orders_after_end) << r.what;
    if (r.orders_after_end == 0) continue;
    // The roles are the same as in the first order, because they follow from the order of arrival:
    // a came before x, so a dials.
    EXPECT_TRUE(to_a[0].dial && !to_x[0].dial) << r.what;
    EXPECT_EQ(to_a[0].token, to_x[0].token) << r.what;
    // That order is bounded the same way: the next report waits for its end too.
    d.clear();
    // Two reports during the second order still lead to just one new order, and not before the
    // timer for the pair has fired again. So a pair that keeps failing gets one order per timer
    // run.
    d.frame(a.link, wire::link_lost{x.id});
    d.frame(a.link, wire::link_lost{x.id});
    EXPECT_TRUE(d.frames<wire::relink>(a.link).empty()) << r.what;
    d.fire(timer_kind::relink, (std::uint64_t{a.id} << 32) | x.id);
    EXPECT_EQ(d.frames<wire::relink>(a.link).size(), 1u) << r.what;
  }
}

// A member of a room whose host (1) is alive, with players 2 (b), 3 (c), ourselves 4 and 5 (e).
struct trusting_member {
  static constexpr std::uint32_t host = 0x01000001, b = 0x01000002, c = 0x01000003, me = 0x01000004,
                                 e = 0x01000005;
  driver d;
  link_id h, lb, lc, le;
  trusting_member() {
    // b and c were there before us, so they dial us and show the tokens 55 and 56. e comes later,
    // so we are the ones to dial it.
    h = d.join_room(
        {{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}, {c, 0x0A000003, 5003, "c"}}, host, me,
        {{b, 55}, {c, 56}});
    lb = d.mesh_from(b, 55);
    lc = d.mesh_from(c, 56);
    d.frame(h, wire::player_added{{e, 0x0A000005, 5005, "e"}, 57, false});
    le = d.dials.begin()->first;
    d.core.dialed(le, true, 0x0A000005);
    d.take();
    // Tests that use this room check for empty events, dials and frames, so nothing of the way
    // here may be left over.
    d.clear();
  }
  // Knows b and c by name; any other id gives the link to e, so the host's id must not be passed
  // in.
  link_id link_of(std::uint32_t id) const { return id == b ? lb : id == c ? lc : le; }
};

TEST(Trust, AHostChangeCountsOnlyFromTheChosenSuccessorOnceTheHostIsLost) {
  using m = trusting_member;
  // We are 4 and the host is 1, so b with 2 is the successor. For an announcement to be kept it
  // must come from b, name b, carry an epoch above our 1 and list us. Each of the failing rows
  // breaks one of these.
  struct {
    const char* what;
    std::uint32_t from;
    wire::host_changed frame;
    bool kept;  // taken once we lose the host ourselves
  } rows[] = {
      {"the successor, early", m::b, {2, m::b, {m::b, m::c, m::me, m::e}}, true},
      {"a later arrival than us", m::e, {2, m::e, {m::e, m::me}}, false},
      {"the successor naming another host", m::b, {2, m::c, {m::c, m::me}}, false},
      {"the successor with our own epoch", m::b, {1, m::b, {m::b, m::me}}, false},
      {"the successor without us in its roster", m::b, {2, m::b, {m::b, m::c}}, false},
  };
  for (auto& r : rows) {
    m room;
    auto& d = room.d;
    d.frame(room.link_of(r.from), r.frame);
    // Even the good announcement changes nothing yet. b may have lost the host where we have not,
    // and moving over now would leave a host that still serves us.
    EXPECT_EQ(d.core.host_player(), m::host)
        << r.what << ": nothing changes while we have our host";
    EXPECT_EQ(d.core.state(), room_state::member) << r.what;
    EXPECT_TRUE(d.events.empty()) << r.what;
    EXPECT_TRUE(d.closed.empty()) << r.what;
    // Losing the host is the moment of decision. A kept announcement is applied in this same step,
    // so the room does not even stay in the migrating state; the others were thrown away and we
    // wait for b.
    d.lost(room.h);
    if (r.kept) {
      EXPECT_EQ(d.core.state(), room_state::member)
          << r.what << ": taken the moment the host is lost";
      EXPECT_EQ(d.core.host_player(), m::b) << r.what;
      EXPECT_EQ(d.count(type::host_changed, m::b), 1u) << r.what;
    } else {
      EXPECT_EQ(d.core.state(), room_state::migrating) << r.what << ": still awaiting b";
    }
  }
}

TEST(Trust, AnEarlyAnnouncementIsForgottenAfterAWhile) {
  using m = trusting_member;
  m room;
  auto& d = room.d;
  d.frame(room.lb, wire::host_changed{2, m::b, {m::b, m::c, m::me, m::e}});
  // The timer's subject is the player whose announcement is held. After it has fired, losing the
  // host starts an ordinary migration that waits for b to speak again.
  d.fire(timer_kind::held_change, m::b);
  d.lost(room.h);
  EXPECT_EQ(d.core.state(), room_state::migrating);
}

TEST(Migration, TwoSuccessorsAtOnce) {
  // The host dies, and so does b, the first choice; c learnt of b's death before us and
  // announces itself while we still await b.
  using m = trusting_member;
  m room;
  auto& d = room.d;
  d.lost(room.h);
  // c leaves b out of its roster, since it already knows that b is gone. We do not know that yet,
  // so the announcement is kept and we go on waiting for b.
  d.frame(room.lc, wire::host_changed{2, m::c, {m::c, m::me, m::e}});
  EXPECT_EQ(d.core.state(), room_state::migrating) << "b is still our candidate";
  // b's loss makes c the next candidate. Its kept announcement is applied at once, and c does not
  // have to repeat it.
  d.lost(room.lb);
  EXPECT_EQ(d.count(type::player_removed, m::b), 1u);
  EXPECT_EQ(d.core.state(), room_state::member);
  EXPECT_EQ(d.core.host_player(), m::c);
}

TEST(Migration, TheFirstSuccessorsAnnouncementBeatsALaterOnesWhenBothCome) {
  using m = trusting_member;
  m room;
  auto& d = room.d;
  d.lost(room.h);
  d.frame(room.lc, wire::host_changed{2, m::c, {m::c, m::me, m::e}});
  // Both announce epoch 2, and c spoke first. What decides is the order of arrival in the room: b
  // is the candidate we wait for, so its word counts and c's held one is not used.
  d.frame(room.lb, wire::host_changed{2, m::b, {m::b, m::c, m::me, m::e}});
  EXPECT_EQ(d.core.host_player(), m::b);
  // A higher epoch does not help either. With the migration over, an announcement from a player
  // who is not our host's successor in waiting does not move us.
  d.frame(room.lc, wire::host_changed{3, m::c, {m::c, m::me, m::e}});
  EXPECT_EQ(d.core.host_player(), m::b) << "a member that has its host follows nobody else";
}

TEST(Relink, ThePairOpensANewLinkAndWhatWasSentMeanwhileFollows) {
  using m = trusting_member;
  for (bool we_dial : {true, false}) {
    m room;
    auto& d = room.d;
    // A broken mesh link is reported to the host and c stays in the room for us. If we removed c
    // by ourselves, the two of us would disagree with the rest about who is there.
    d.lost(room.lc);  // our link to c breaks
    auto reports = d.frames<wire::link_lost>(room.h);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, m::c);
    EXPECT_EQ(d.count(type::player_removed, m::c), 0u) << "the host decides";
    std::vector<std::uint8_t> line{'w', 'a', 'i', 't'};
    // There is no link to c at this point, so the line is queued. It has to come out on whichever
    // link replaces the broken one.
    d.core.send(m::c, line);
    d.take();
    d.frame(room.h, wire::relink{m::c, 99, we_dial});
    link_id fresh = 0;
    // The order's last field says which side dials. Either we connect and show token 99 in our
    // hello, or we do nothing until c connects and shows it to us.
    if (we_dial) {
      ASSERT_EQ(d.dials.size(), 1u);
      fresh = d.dials.begin()->first;
      d.core.dialed(fresh, true, 0x0A000003);
      d.take();
      auto hellos = d.frames<wire::hello>(fresh);
      ASSERT_EQ(hellos.size(), 1u);
      EXPECT_EQ(hellos[0].token, 99u);
    } else {
      EXPECT_TRUE(d.dials.empty());
      fresh = d.mesh_from(m::c, 99);
    }
    // The queued line goes out once the new link counts as c's: after our dial has connected, or
    // after c's token has matched. It is sent once, and data then flows in the other direction
    // too.
    auto data = d.frames<wire::data>(fresh);
    ASSERT_EQ(data.size(), 1u) << we_dial;
    EXPECT_EQ(data[0].bytes, line);
    d.frame(fresh, wire::data{{'b', 'a', 'c', 'k'}});
    EXPECT_EQ(d.count(type::message, m::c), 1u);
  }
}

TEST(Relink, AConnectionThatComesBeforeTheOrderIsHeldUntilThen) {
  using m = trusting_member;
  m room;
  auto& d = room.d;
  d.lost(room.lc);
  // c was given its order first and is quicker than the order on its way to us. The token 99 is
  // unknown here so far, so the link and the data on it are held.
  auto early = d.mesh_from(m::c, 99);
  d.frame(early, wire::data{{'e', 'a', 'r', 'l'}});
  EXPECT_EQ(d.count(type::message, m::c), 0u) << "nothing from an unproven link";
  EXPECT_FALSE(d.closed.contains(early));
  // The order brings the token that the held link has already shown. The link is taken now, and
  // the data it carried is delivered without being sent again.
  d.frame(room.h, wire::relink{m::c, 99, false});
  EXPECT_EQ(d.count(type::message, m::c), 1u);
  auto wrong = d.mesh_from(m::b, 12345);
  // No order gives b this token, so the link stays held while the data piles up. Two frames of 700
  // KiB make 1400 KiB, which is more than a held link may store, and it is closed.
  d.frame(wrong, wire::data(std::vector<std::uint8_t>(700 * 1024, 1)));
  d.frame(wrong, wire::data(std::vector<std::uint8_t>(700 * 1024, 1)));
  EXPECT_TRUE(d.closed.contains(wrong)) << "a held link may not hoard data";
  EXPECT_EQ(d.count(type::message, m::b), 0u);
}

TEST(Relink, OrdersAboutTheHostOrStrangersAreIgnored) {
  using m = trusting_member;
  // The host's player has no mesh link that could be renewed, and the other id belongs to nobody
  // in our roster. Following such an order would make us dial without knowing whom.
  for (std::uint32_t about : {m::host, 0x7F000001u}) {
    m room;
    auto& d = room.d;
    d.frame(room.h, wire::relink{about, 99, true});
    EXPECT_TRUE(d.dials.empty());
    EXPECT_TRUE(d.closed.empty());
  }
}

// ---- what a stranger or a room can make us spend -----------------------------------------------

TEST(Bounds, MembersWithoutAPlayerAreFewPerAddressAndShortLived) {
  driver d;
  d.host_room();
  std::vector<link_id> joined;
  // 32 members without a player from one address are welcomed, and the next one gets busy. The
  // limit goes by address, so a player from another machine is admitted all the same.
  for (int i = 0; i < 32; ++i) joined.push_back(d.join_member("", false, 0x0A000009).link);
  for (auto l : joined) EXPECT_EQ(d.frames<wire::welcome>(l).size(), 1u);
  auto one_more = d.join_member("", false, 0x0A000009).link;
  auto refused = d.frames<wire::refuse>(one_more);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, wire::refuse_reason::busy);
  EXPECT_TRUE(d.closed.contains(one_more));
  auto elsewhere = d.join_member("real", true, 0x0A000002);
  EXPECT_NE(elsewhere.id, 0u) << "another machine still gets in";
  // Time is up for those that never created a player; not for the one that did.
  d.fire(timer_kind::playerless, joined[0]);
  EXPECT_TRUE(d.closed.contains(joined[0]));
  // fire() demands an armed timer, so creating a player has not disarmed this one. When it runs
  // out the core has to see that the member now has a player, and leave its link alone.
  d.fire(timer_kind::playerless, elsewhere.link);
  EXPECT_FALSE(d.closed.contains(elsewhere.link));
}

TEST(Bounds, WhenFullTheOldestConnectionOfTheBusiestAddressGoes) {
  driver d;
  d.host_room();
  std::vector<link_id> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(d.accept(0x0A000009));
  std::vector<link_id> others;
  for (int i = 0; i < 28; ++i) others.push_back(d.accept(0x0A000000 + 20 + i));
  EXPECT_TRUE(d.closed.empty());
  // The 129th makes the core choose. The address with the most connections pays, and of its links
  // the oldest goes, so neither the newcomer nor the 28 single connections suffer from the crowd.
  auto newcomer = d.accept(0x0A000002);
  EXPECT_TRUE(d.closed.contains(flood[0]));
  EXPECT_EQ(d.closed.size(), 1u);
  d.frame(newcomer, join_hello());
  EXPECT_EQ(d.frames<wire::welcome>(newcomer).size(), 1u);
}

// A crowd that arrives at once is taken in turn: a host that answers busy, or takes the
// connection and drops it before its welcome (too busy to finish the handshake in time), is asked
// again after pauses that grow and differ, until the join's patience is spent.
TEST(Bounds, AJoinerAsksAHostThatCannotTakeItNowUntilItsPatienceIsSpent) {
  for (bool busy : {true, false}) {
    for (bool welcomed : {false, true}) {
      driver d;
      d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
      d.take();
      // The patience for the whole join runs from the first dial in a timer of its own. The
      // retries below do not touch it.
      ASSERT_TRUE(d.timers.contains({timer_kind::join_given_up, 0}));
      std::vector<std::chrono::milliseconds> pauses;
      for (int ask = 0; ask < 20; ++ask) {
        ASSERT_EQ(d.dials.size(), 1u) << busy;
        auto host = d.dials.begin()->first;
        // Cleared before the ask is answered, so that the next round finds just the dial that its
        // retry started.
        d.dials.clear();
        d.core.dialed(host, true, 0x0A000001);
        d.take();
        if (busy)
          d.frame(host, wire::refuse{wire::refuse_reason::busy});
        else
          d.lost(host);
        ASSERT_TRUE(d.opened.empty()) << busy << " ask " << ask;
        ASSERT_TRUE(d.timers.contains({timer_kind::retry_join, 0})) << busy << " ask " << ask;
        // Read before fire(), which takes the timer out of the map. The step that answers the ask
        // has just set this pause.
        pauses.push_back(d.timers[{timer_kind::retry_join, 0}]);
        d.fire(timer_kind::retry_join);
      }
      EXPECT_EQ(d.searches, 0) << "the host is there, only busy";
      // The first pause lies in 100 to 199 ms and the last, after 20 asks, in 1600 to 3199 ms.
      // Among the pauses from the fifth on at least two must differ, so that joiners turned away
      // together do not all come back together.
      EXPECT_GE(pauses.front().count(), 100);
      EXPECT_LT(pauses.front().count(), 200);
      EXPECT_GE(pauses.back().count(), 1600);
      EXPECT_LT(pauses.back().count(), 3200);
      EXPECT_GT(std::set(pauses.begin() + 4, pauses.end()).size(), 1u) << "the pauses differ";
      if (welcomed) {
        // The last retry has dialled once more, so an ask is under way here. A welcome at this
        // late point still counts: the owner gets ok and the timer for giving up is disarmed.
        auto host = d.dials.begin()->first;
        d.core.dialed(host, true, 0x0A000001);
        d.take();
        d.frame(host, wire::welcome{"room", 0, 1, 0x01000001, 0, {{0x01000001, 0, 5001, "h"}}});
        ASSERT_EQ(d.opened.size(), 1u);
        EXPECT_EQ(d.opened[0].code, status::ok);
        EXPECT_FALSE(d.timers.contains({timer_kind::join_given_up, 0}));
        continue;
      }
      // Patience runs out in the middle of an ask. That link must be closed as well, or a late
      // welcome could open a room whose join has already been reported as failed.
      d.fire(timer_kind::join_given_up);
      EXPECT_TRUE(d.closed.contains(d.dials.begin()->first)) << "the ask under way ends";
      ASSERT_EQ(d.opened.size(), 1u);
      EXPECT_EQ(d.opened[0].code, status::connection_failed);
      EXPECT_EQ(d.core.state(), room_state::idle);
    }
  }
}

TEST(Bounds, ARoomThatPutsTooManyPlayersOnOneOtherMachineIsNotJoined) {
  // We would have to dial the listed players, so a false roster could turn us against a third
  // machine. 64 on one address are accepted and 65 are not. Loopback stands for the host's own
  // machine, which the limit does not cover.
  struct {
    const char* what;
    std::uint32_t address;
    std::uint32_t players;
    status expected;
  } rows[] = {
      {"65 players on a third machine", 0x0A000009, 65, status::refused},
      {"64 players on a third machine", 0x0A000009, 64, status::ok},
      {"300 players on the host's own machine", 0x7F000001, 300, status::ok},
  };
  for (auto& r : rows) {
    driver d;
    auto host = d.reach_host();
    std::vector<wire::member> roster{{0x01000001, 0, 5001, "host"}};
    for (std::uint32_t i = 0; i < r.players; ++i)
      roster.push_back({0x01000002 + i, r.address, static_cast<std::uint16_t>(6000 + i), ""});
    d.frame(host, wire::welcome{"room", 0, 1, 0x01000001, 0, roster});
    ASSERT_EQ(d.opened.size(), 1u) << r.what;
    EXPECT_EQ(d.opened[0].code, r.expected) << r.what;
  }
}

TEST(Bounds, ARoomMakesUsDialABoundedNumberAtOnceAndNoMoreThanAMachineHolds) {
  const std::uint32_t host = 0x01000001, me = 0x01000002;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
  for (std::uint32_t i = 0; i < 100; ++i)
    d.frame(h,
            wire::player_added{
                {0x01000003 + i, 0x0A000009, static_cast<std::uint16_t>(6000 + i), ""}, 77, false});
  // The ids start at 0x01000003, so an offset of 63 is the 64th player and the last one accepted.
  // The 36 announcements after it raise no event and lead to no dial.
  EXPECT_EQ(d.count(type::player_added, 0x01000003 + 63), 1u);
  EXPECT_EQ(d.count(type::player_added, 0x01000003 + 64), 0u)
      << "a 65th player on one machine is not believed";
  // Of the 64 accepted players 16 are being dialled, and the other 48 wait for one of those dials
  // to finish.
  EXPECT_EQ(d.dials.size(), 16u);
  std::size_t dialled = 0;
  while (!d.dials.empty()) {
    auto [l, ep] = *d.dials.begin();
    // Taken out before the core is told, because the core may start the next dial in that same
    // step, and the size checked below must count only dials still open.
    d.dials.erase(d.dials.begin());
    ++dialled;
    d.core.dialed(l, true, ep.ipv4);
    d.take();
    EXPECT_LE(d.dials.size(), 16u);
  }
  // Every accepted player was dialled in the end and none twice: 16 at first and 48 more as places
  // came free.
  EXPECT_EQ(dialled, 64u);
}

// Only the links between the host and its members are watched for life all the time; a mesh
// link is watched while its player is the awaited next host, or once the host has removed it.
TEST(Liveness, OnlyTheHostsLinksArePingedAndAMeshLinkOnlyWhenItMatters) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  {
    SCOPED_TRACE("the host");
    driver d;
    d.host_room();
    auto m = d.join_member("m");
    EXPECT_EQ(d.watched[m.link], liveness::control);
  }
  {
    SCOPED_TRACE("a member, then the host removes a player");
    driver d;
    auto [h, lb, lc] = join_beside_b_then_c(d);
    EXPECT_EQ(d.watched[h], liveness::control);
    EXPECT_EQ(d.watched[lb], liveness::quiet) << "taken";
    EXPECT_EQ(d.watched[lc], liveness::quiet) << "dialled";
    d.frame(h, wire::player_removed{c});
    // The host has removed c, but its link may still carry last lines. It is now watched as
    // departing, so that a link which has gone silent does not hold back the removal for good.
    EXPECT_EQ(d.watched[lc], liveness::departing);
    EXPECT_EQ(d.count(type::player_removed, c), 0u) << "not before its link ends";
  }
  {
    SCOPED_TRACE("the host is lost: the candidate is watched, then followed");
    driver d;
    auto h = d.join_room(
        {{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}, {c, 0x0A000004, 5004, "c"}}, host, me,
        {{b, 55}, {c, 56}});
    auto lb = d.mesh_from(b, 55);
    auto lc = d.mesh_from(c, 56);
    d.lost(h);
    // While the host was there, b's link was allowed to be silent. Now the room's future hangs on
    // b, so its link is watched closely, while c's stays quiet until c's turn comes.
    EXPECT_EQ(d.watched[lb], liveness::control) << "the candidate";
    EXPECT_EQ(d.watched[lc], liveness::quiet);
    d.frame(lb, wire::host_changed{2, b, {b, me, c}});
    EXPECT_EQ(d.core.host_player(), b);
    EXPECT_EQ(d.watched[lb], liveness::control) << "the new host";
    EXPECT_EQ(d.watched[lc], liveness::quiet);
  }
  {
    SCOPED_TRACE("we take over: every link is a member's now");
    driver d;
    // Here we are b, the player with id 2, and c has id 4. With the host lost we have the lowest
    // id and take over, and what was a quiet mesh link becomes the link between a host and its
    // member.
    auto h = d.join_room({{host, 0, 5001, "host"}, {c, 0x0A000004, 5004, "c"}}, host, b, {{c, 56}});
    auto lc = d.mesh_from(c, 56);
    d.lost(h);
    EXPECT_EQ(d.core.state(), room_state::host);
    EXPECT_EQ(d.watched[lc], liveness::control);
  }
}

// ---- rooms that heal

TEST(Healing, AHostTellsWhoeverAsksWhereItStandsAndChangesNothing) {
  struct {
    const char* what;
    std::uint32_t asker;  // 0: the b of the room below
    bool member;
  } rows[] = {
      {"one of its players", 0, true},
      {"a player it put out", 0x01000009, false},
      {"a connection without a player", 0, false},
  };
  const room_proof::binding link_binding{0xB1, 0x4D};
  for (auto& r : rows) {
    driver d;
    auto h = d.host_room();
    auto b = d.join_member("b");
    d.clear();
    auto l = d.accept();
    // Tells the core the binding of this link before the hello arrives. The answer's proof takes
    // it in, so the same answer passed on over another link would not hold.
    d.core.secured(l, link_binding);
    auto hello = join_hello();
    hello.kind = wire::hello_kind::check;
    // Three kinds of asker: a number that is not in the room, b itself, or 0 for a connection
    // without a player. The answer says whether the host still counts that player.
    hello.player = r.asker ? r.asker : (r.member ? b.id : 0);
    hello.challenge = {0xC4, 0x01};
    d.frame(l, hello);
    auto answers = d.frames<wire::standing>(l);
    ASSERT_EQ(answers.size(), 1u) << r.what;
    // Epoch 1, the host's own player, two players and whether the asker is one of them. The proof
    // is computed over these fields, so they have to be filled in first.
    wire::standing expected{1, h, 2, r.member};
    expected.proof = room_proof::for_standing(room_secret, hello.challenge, link_binding, expected);
    EXPECT_EQ(answers[0], expected) << r.what << ": proven for the challenge, over this link";
    // The asking link has done its work and is closed. b asked over a second connection, so its
    // member link is not affected and the room still counts two.
    EXPECT_TRUE(d.closed.contains(l)) << r.what;
    EXPECT_TRUE(d.events.empty()) << r.what;
    EXPECT_EQ(d.core.player_count(), 2u) << r.what;
    EXPECT_EQ(d.core.state(), room_state::host) << r.what;
  }
  // A member is not the room's host: it has nothing to tell.
  trusting_member m;
  auto l = m.d.accept();
  auto hello = join_hello();
  hello.kind = wire::hello_kind::check;
  m.d.frame(l, hello);
  auto refusals = m.d.frames<wire::refuse>(l);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].reason, wire::refuse_reason::not_found);
}

// Where a player whose host link broke stands, by what the old host answers. We are 4 and
// reach b, c and e (4 players with us) unless the row cuts us off (then we reach ourselves).
TEST(Healing, APlayerWhoseHostLinkBrokeAsksTheOldHostAndJoinsItOnlyIfTheRoomWentOnWithoutIt) {
  using m = trusting_member;
  // The answer gives the old host's epoch, its player, how many it has and whether it still counts
  // us. More players win; at a tie the later epoch wins, and then the lower host id. With 4
  // reached, 5 makes us join and 1 does not; after following b in epoch 2, a tie in epoch 1 does
  // not either.
  struct {
    const char* what;
    bool cut_off;   // our mesh links broke too: we reach nobody
    bool followed;  // b took over and we followed before the answer came
    wire::standing answer;
    bool joins;  // else it stays, or ends when cut off
  } rows[] = {
      {"put out while we reached nobody", true, false, {1, m::host, 2, false}, false},
      {"a room of more players than we reach", false, false, {1, m::host, 5, false}, true},
      {"as many under a later epoch", false, false, {2, 0x01000007, 4, false}, true},
      {"as many under the old host, an earlier arrival",
       false,
       false,
       {1, m::host, 4, false},
       true},
      {"as many, but we followed b meanwhile", false, true, {1, m::host, 4, false}, false},
      {"the old host alone, we reach more", false, false, {1, m::host, 1, false}, false},
      {"the old host still counts us", true, false, {1, m::host, 4, true}, false},
  };
  for (auto& r : rows) {
    m room;
    auto& d = room.d;
    if (r.cut_off)
      for (auto l : {room.lb, room.lc, room.le}) d.lost(l);
    // Forgets what breaking the mesh links caused, so that the dial to the old host is the only
    // one to be found below.
    d.clear();
    d.lost(room.h);
    EXPECT_EQ(d.count(type::player_removed, m::host), 1u) << r.what;
    ASSERT_EQ(d.dials.size(), 1u) << r.what << ": the old host is asked";
    auto [check, at] = *d.dials.begin();
    EXPECT_EQ(at.ipv4, 0x0A000001u) << r.what;
    // The roster gave the host's port as 5001, while our first join went to 5000. The roster's
    // port is used, with the address at which we reached the host, as its own entry has none.
    EXPECT_EQ(at.port, 5001) << r.what;
    if (r.followed) d.frame(room.lb, wire::host_changed{2, m::b, {m::b, m::c, m::me, m::e}});
    d.core.dialed(check, true, 0x0A000001);
    d.take();
    auto hellos = d.frames<wire::hello>(check);
    ASSERT_EQ(hellos.size(), 1u) << r.what;
    EXPECT_EQ(hellos[0].kind, wire::hello_kind::check) << r.what;
    EXPECT_EQ(hellos[0].player, m::me) << r.what;
    d.frame(check, d.standing_for(check, r.answer));
    EXPECT_TRUE(d.closed.contains(check)) << r.what;
    // Alone and no longer counted by the old host, we have no room to carry on: the session ends,
    // even though its 2 players outnumber us. If the host still counts us, we neither end nor
    // join.
    bool ends = r.cut_off && !r.answer.member;
    EXPECT_EQ(d.count(type::session_lost, 0), ends ? 1u : 0u) << r.what;
    EXPECT_EQ(d.core.state() == room_state::joining, r.joins) << r.what;
    // The dials are not cleared, so the check stays in the map. A join adds a second dial to the
    // same endpoint; in the other rows the check remains alone.
    EXPECT_EQ(d.dials.size(), r.joins ? 2u : 1u) << r.what;
    for (auto [l, at] : d.dials)
      if (l != check) {
        EXPECT_EQ(at.ipv4, 0x0A000001u) << r.what << ": the join goes to the host asked";
        EXPECT_EQ(at.port, 5001) << r.what;
      }
    // Joining means coming in as a newcomer, so the players known so far are reported as removed
    // before the other room's players arrive.
    if (r.joins && !r.cut_off) {
      for (auto id : {m::b, m::c, m::e})
        EXPECT_EQ(d.count(type::player_removed, id), 1u) << r.what << ": the owner is told";
    }
  }
}

const std::array<std::uint8_t, 24> our_probe{0x9B, 0x0E};

// A host's look for other hosts of its room finds one at 10.0.0.9:5009 and connects to ask it;
// returns the link that asks.
link_id ask_the_host_found(driver& d, const room_proof::binding& binding = {}) {
  // The timer makes the core look for hosts, and this hands it the answer to that look. The caller
  // must have cleared the dials, because the check's link is taken from the front of the map.
  d.fire(timer_kind::probe);
  d.core.found_hosts(our_probe, {driver::answer_from({0x0A000009, 5009}, 0x02000001, our_probe)});
  d.take();
  auto check = d.dials.begin()->first;
  d.core.dialed(check, true, 0x0A000009, binding);
  d.take();
  return check;
}

// An insider of the site who was never a player here holds the site key but not the room's
// secret: it can answer our probe and our check, but neither its answer nor its standing proves
// anything, so nobody dials it and nothing moves. Nor does a proof taken from elsewhere count: one
// for another probe or challenge (replayed), over another link (relayed), or of another room.
TEST(Healing, OnlyAHostThatProvesItHoldsTheRoomsSecretIsAskedOrFollowed) {
  const membership::endpoint at{0x0A000009, 5009};
  const std::array<std::uint8_t, 24> another_probe{0x01};
  const wire::secret_bytes another_secret{0x0B};
  constexpr std::uint32_t x = 0x02000001;
  // Each answer goes to a host with one member. The proof covers the probe and the host's id and
  // needs the room's secret; even with a good proof, our own id or id 0 does not lead to a dial.
  struct {
    const char* what;
    membership::host_answer answer;
    bool asked;
  } answers[] = {
      {"proven", driver::answer_from(at, x, our_probe), true},
      {"without a proof", {at, x, {}}, false},
      {"proven for another probe", driver::answer_from(at, x, another_probe), false},
      {"proven with another room's secret", driver::answer_from(at, x, our_probe, another_secret),
       false},
      {"our own answer, passed back to us", driver::answer_from(at, 0x01000001, our_probe), false},
      {"from a host without a player", driver::answer_from(at, 0, our_probe), false},
  };
  for (auto& r : answers) {
    driver d;
    d.host_room();
    d.join_member("b");
    d.clear();
    d.fire(timer_kind::probe);
    d.core.found_hosts(our_probe, {r.answer});
    d.take();
    EXPECT_EQ(d.dials.size(), r.asked ? 1u : 0u) << r.what;
  }

  // A standing that would have our side of two join the room at once (5 players), if it counts.
  const wire::standing larger{1, x, 5, false};
  const room_proof::binding ours{0xB1}, relays{0xB2};
  struct {
    const char* what;
    // A function and not a fixed value, because the proof needs the challenge from the hello,
    // which the core sends only once the check has connected.
    std::function<wire::standing(const driver&, link_id)> answer;
    bool followed;
  } standings[] = {
      {"proven", [&](auto& d, auto l) { return d.standing_for(l, larger, room_secret, ours); },
       true},
      {"without a proof", [&](auto&, auto) { return larger; }, false},
      {"proven with another room's secret",
       [&](auto& d, auto l) { return d.standing_for(l, larger, another_secret, ours); }, false},
      {"proven for another challenge",
       [&](auto&, auto) {
         // Correct in every field and over the right link, but made for a challenge that we did
         // not send. Accepting it would let an old standing be used again.
         auto s = larger;
         s.proof = room_proof::for_standing(room_secret, {0x77}, ours, s);
         return s;
       },
       false},
      {"proven over another link (relayed)",
       [&](auto& d, auto l) { return d.standing_for(l, larger, room_secret, relays); }, false},
      {"proven, then its figures changed",
       [&](auto& d, auto l) {
         auto s = d.standing_for(l, larger, room_secret, ours);
         // Changed after the proof was made. The proof covers the figures, so a standing cannot be
         // made to look larger on the way.
         s.players = 100;
         return s;
       },
       false},
  };
  for (auto& r : standings) {
    driver d;
    d.host_room();
    auto b = d.join_member("b");
    d.clear();
    auto check = ask_the_host_found(d, ours);
    d.frame(check, r.answer(d, check));
    // The check ends either way. Only the proven answer, with its 5 players against our 2, makes
    // us yield: b is sent on, is removed for our owner, and we start to join.
    EXPECT_TRUE(d.closed.contains(check)) << r.what;
    EXPECT_EQ(d.frames<wire::moved>(b.link).size(), r.followed ? 1u : 0u) << r.what;
    EXPECT_EQ(d.core.state(), r.followed ? room_state::joining : room_state::host) << r.what;
    EXPECT_EQ(d.count(type::player_removed, b.id), r.followed ? 1u : 0u) << r.what;
  }
}

// A host now and then looks for other hosts of its room and asks each where it stands; the side
// that the room went on without joins that room, and the host sends its members there. We host 1
// with b.
TEST(Healing, OfTwoHostsOfOneRoomTheSideTheRoomWentOnWithoutJoinsIt) {
  // We have 2 players, epoch 1 and host id 0x01000001. 3 players beat our 2 and 1 does not,
  // whatever its epoch. At 2 against 2, epoch 2 wins and epoch 0 loses; in epoch 1 the lower id
  // 0x00000009 wins and 0x01000005 loses. A host that still counts us is not joined.
  struct {
    const char* what;
    wire::standing answer;
    bool joins;
  } rows[] = {
      {"more players", {1, 0x01000005, 3, false}, true},
      {"more players, but it still counts us", {1, 0x01000005, 3, true}, false},
      {"fewer players under a later epoch", {2, 0x02000001, 1, false}, false},
      {"as many under a later epoch", {2, 0x02000001, 2, false}, true},
      {"as many under an earlier epoch", {0, 0x00000005, 2, false}, false},
      {"as many in our epoch under an earlier arrival", {1, 0x00000009, 2, false}, true},
      {"as many in our epoch under a later arrival", {1, 0x01000005, 2, false}, false},
  };
  for (auto& r : rows) {
    driver d;
    d.host_room();
    auto b = d.join_member("b");
    d.clear();
    auto check = ask_the_host_found(d);
    EXPECT_EQ(d.probes, 1) << r.what;
    // Firing took the timer out of the map, so the core must have armed it again during this look.
    EXPECT_TRUE(d.timers.contains({timer_kind::probe, 0})) << r.what << ": and again later";
    ASSERT_EQ(d.dials.size(), 1u) << r.what;
    d.frame(check, d.standing_for(check, r.answer));
    EXPECT_EQ(d.count(type::session_lost, 0), 0u) << r.what;
    // b must not be told that players were removed. It gets the one moved frame, and the same
    // figures that made us yield take it to the other room.
    EXPECT_TRUE(d.frames<wire::player_removed>(b.link).empty()) << r.what;
    auto told = d.frames<wire::moved>(b.link);
    ASSERT_EQ(told.size(), r.joins ? 1u : 0u) << r.what << ": b is sent where the room goes on";
    EXPECT_EQ(d.core.state(), r.joins ? room_state::joining : room_state::host) << r.what;
    if (r.joins) {
      EXPECT_EQ(told[0], (wire::moved{0x0A000009, 5009})) << r.what;
      EXPECT_TRUE(d.closed.contains(b.link)) << r.what;
      EXPECT_EQ(d.count(type::player_removed, b.id), 1u) << r.what;
      EXPECT_EQ(d.dials.size(), 2u) << r.what << ": the check, then the join";
    }
  }
  // A host left alone is a player the room put out: its room ends.
  driver d;
  d.host_room();
  // The same larger room as in the first row, but this time we have no member with us. Instead of
  // joining, the host reports the session as lost and goes idle.
  auto check = ask_the_host_found(d);
  d.frame(check, d.standing_for(check, {1, 0x01000005, 3, false}));
  EXPECT_EQ(d.count(type::session_lost, 0), 1u);
  EXPECT_EQ(d.core.state(), room_state::idle);
}

// A host sends the members of the side that yields where the room went on; only the host may.
TEST(Healing, AMemberSentOnByItsHostJoinsThereAndNobodyElseCanSendIt) {
  using m = trusting_member;
  {
    m room;
    room.d.frame(room.h, wire::moved{0x7F000001, 5009});
    EXPECT_EQ(room.d.core.state(), room_state::joining);
    ASSERT_EQ(room.d.dials.size(), 1u);
    auto at = room.d.dials.begin()->second;
    EXPECT_EQ(at.ipv4, 0x0A000001u) << "loopback as the host sees it is the host's machine";
    EXPECT_EQ(at.port, 5009);
    for (auto id : {m::host, m::b, m::c, m::e})
      EXPECT_EQ(room.d.count(type::player_removed, id), 1u);
  }
  {
    m room;
    // The same frame over b's mesh link is a breach: the link is closed, and we stay where we are
    // and dial nobody.
    room.d.frame(room.lb, wire::moved{0x0A000009, 5009});
    EXPECT_TRUE(room.d.closed.contains(room.lb)) << "a player's link may not say it";
    EXPECT_EQ(room.d.core.state(), room_state::member);
    EXPECT_TRUE(room.d.dials.empty());
  }
}

// The side that yields comes into the other room as newcomers: the owner learns its new id
// first, then the room's players as arrivals, and it can talk there. If that room will not have
// us, our room ends as any lost room does.
TEST(Healing, TheSideThatYieldsComesInUnderNewIdsOrEnds) {
  enum class answer { welcome_and_id, room_full, no_id, another_room, link_breaks };
  struct {
    const char* what;
    answer how;
  } rows[] = {
      {"taken in", answer::welcome_and_id},
      {"refused as full", answer::room_full},
      {"welcomed, but no player made", answer::no_id},
      {"welcomed by a room of another secret", answer::another_room},
      {"the link breaks on the way until the join gives up", answer::link_breaks},
  };
  constexpr std::uint32_t x = 0x02000001, y = 0x02000002, fresh = 0x02000003;
  for (auto& r : rows) {
    driver d;
    d.host_room();
    auto b = d.join_member("b");
    d.clear();
    auto check = ask_the_host_found(d);
    // Both sides have 2 players, so the later epoch 2 decides and we yield. All rows share this
    // start and differ only in how the other room receives us.
    d.frame(check, d.standing_for(check, {2, x, 2, false}));
    EXPECT_EQ(d.frames<wire::moved>(b.link).size(), 1u) << r.what;
    // Leaves the join as the only dial, so that the next lines can pick its link.
    d.dials.erase(check);
    ASSERT_EQ(d.dials.size(), 1u) << r.what;
    auto join = d.dials.begin()->first;
    d.core.dialed(join, true, 0x0A000009);
    d.take();
    ASSERT_EQ(d.frames<wire::hello>(join).size(), 1u) << r.what;
    EXPECT_EQ(d.frames<wire::hello>(join)[0].kind, wire::hello_kind::join) << r.what;
    d.clear();
    switch (r.how) {
      case answer::welcome_and_id:
      case answer::no_id:
      case answer::another_room: {
        d.frame(join, wire::welcome{"room", 0, 2, x, 3, {{x, 0, 5009, "x"}, {y, 7, 5010, "y"}}});
        ASSERT_EQ(d.frames<wire::create_player>(join).size(), 1u) << r.what;
        // The core asks for the player by itself, under the name host_room gave it. The owner made
        // no request, so no result may appear in opened or created.
        EXPECT_EQ(d.frames<wire::create_player>(join)[0].name, "host") << r.what;
        EXPECT_TRUE(d.opened.empty()) << r.what << ": no owner's step waits for it";
        // The secret comes with the new player. If it is not the one we hold, this is another room
        // under the same instance id, and we must not carry on in it as if it were ours.
        auto secret = r.how == answer::another_room ? wire::secret_bytes{0x0B} : room_secret;
        d.frame(join, wire::player_created{r.how == answer::no_id ? 0 : fresh, {}, secret});
        break;
      }
      case answer::room_full: d.frame(join, wire::refuse{wire::refuse_reason::room_full}); break;
      case answer::link_breaks:
        // One break is not the end: the join is tried again, like any other. It fails only when
        // its patience is spent.
        d.lost(join);
        EXPECT_TRUE(d.timers.contains({timer_kind::retry_join, 0})) << "asked again meanwhile";
        d.fire(timer_kind::join_given_up);
        break;
    }
    if (r.how != answer::welcome_and_id) {
      EXPECT_EQ(d.count(type::session_lost, 0), 1u) << r.what;
      EXPECT_EQ(d.core.state(), room_state::idle) << r.what;
      continue;
    }
    // The new id must come first, because the owner has to know who it is now before it hears who
    // else is there. x and y then follow in roster order.
    ASSERT_EQ(d.events.size(), 3u) << r.what;
    EXPECT_EQ(d.events[0].what, type::rejoined);
    EXPECT_EQ(d.events[0].player, fresh);
    EXPECT_EQ(d.events[1].what, type::player_added);
    EXPECT_EQ(d.events[1].player, x);
    EXPECT_EQ(d.events[2].what, type::player_added);
    EXPECT_EQ(d.events[2].player, y);
    EXPECT_TRUE(d.created.empty());
    EXPECT_EQ(d.core.own_player(), fresh);
    EXPECT_EQ(d.core.state(), room_state::member);
    // x, y and ourselves. b is not among them; it was sent on by us and comes in with a join of
    // its own.
    EXPECT_EQ(d.core.player_count(), 3u);
    d.clear();
    std::vector<std::uint8_t> line{1, 2, 3, 4};
    d.core.send(x, line);
    d.take();
    EXPECT_EQ(d.frames<wire::data>(join).size(), 1u) << "a line to the new host goes out";
  }
}

TEST(Healing, AHostLooksAtOnceWhenItMayHaveBeenCutOff) {
  driver d;
  d.host_room();
  auto b = d.join_member("b");
  auto c = d.join_member("c");
  auto e = d.join_member("e");
  d.clear();
  d.frame(b.link, wire::leave{});
  EXPECT_EQ(d.probes, 0) << "a leave is no sign of a split";
  // A broken link, unlike a leave, may mean that we are the ones cut off, so the host looks right
  // away. e's loss falls into that same look and starts no second one.
  d.lost(c.link);
  d.lost(e.link);
  EXPECT_EQ(d.core.player_count(), 1u);
  EXPECT_EQ(d.probes, 1) << "one look at a time";
  // An empty result ends the look, and nobody is dialled.
  d.core.found_hosts(our_probe, {});
  d.take();
  EXPECT_TRUE(d.dials.empty());
  // A successor that takes over looks too: the old host may live on, cut off from us.
  trusting_member m;
  // With the host, b and c gone, our 4 is lower than e's 5 and we take over. The three losses
  // together lead to a single look.
  m.d.lost(m.h);
  m.d.lost(m.lb);
  m.d.lost(m.lc);
  EXPECT_EQ(m.d.core.state(), room_state::host);
  EXPECT_EQ(m.d.probes, 1);
}

}  // namespace
}  // namespace zv::net::testing
