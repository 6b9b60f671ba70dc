// The membership core driven by hand: frames in, actions out, no sockets and no clock.
#include <gtest/gtest.h>

#include "tests/net/membership_driver.h"

namespace zv::net::testing {
namespace {

using type = event::type;

TEST(HostAdmits, EachHelloGetsItsAnswer) {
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
    d.host_room(r.max_players);
    auto l = d.accept();
    d.frame(l, r.hello);
    auto welcomes = d.frames<wire::welcome>(l);
    auto refusals = d.frames<wire::refuse>(l);
    if (!r.answered) {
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
    EXPECT_TRUE(d.events.empty()) << r.what << ": a stranger is nobody's event";
  }
}

TEST(HostAdmits, ANewPlayerGetsATokenForEveryOtherPlayerAndTheyGetTheSame) {
  driver d;
  auto h = d.host_room();
  auto b = d.join_member("b");
  auto probe = d.join_member("", false);
  auto c = d.join_member("c", true, 0x0A000003);
  EXPECT_EQ(b.id, (1u << 24) | 2);
  EXPECT_EQ(c.id, (1u << 24) | 3);
  auto created = d.frames<wire::player_created>(c.link);
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].tokens.size(), 1u) << "the host's own player needs no mesh link";
  EXPECT_EQ(created[0].tokens[0].player, b.id);
  auto at_b = d.frames<wire::player_added>(b.link);
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_b[0].token, created[0].tokens[0].token);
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
  };
  for (auto& r : rows) {
    driver d;
    d.host_room();
    auto m = d.join_member("m", r.with_player);
    d.clear();
    d.frame(m.link, r.frame);
    switch (r.expect) {
      case effect::message:
        EXPECT_EQ(d.count(type::message, m.id), 1u) << r.what;
        break;
      case effect::nothing:
        EXPECT_TRUE(d.events.empty()) << r.what;
        EXPECT_FALSE(d.closed.contains(m.link)) << r.what;
        EXPECT_TRUE(d.sent[m.link].empty()) << r.what;
        break;
      case effect::dropped:
        EXPECT_TRUE(d.closed.contains(m.link)) << r.what;
        if (m.id) {
          EXPECT_EQ(d.count(type::player_removed, m.id), 1u) << r.what;
        }
        break;
    }
  }
}

TEST(HostFrames, AMemberThatLeavesOrBreaksIsRemovedEverywhere) {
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
  d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
  d.take();
  ASSERT_EQ(d.dials.size(), 1u);
  auto host = d.dials.begin()->first;
  d.core.dialed(host, true, 0x0A000001);
  d.take();
  auto hellos = d.frames<wire::hello>(host);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].kind, wire::hello_kind::join);
  EXPECT_EQ(hellos[0].listen_port, own_port);
  d.frame(host, wire::welcome{"room", 0, 1, 0x01000001, wire::flag_migrate_host,
                              {{0x01000001, 0, 5001, "host"}, {0x01000002, 0x7F000001, 5002, "b"}}});
  ASSERT_EQ(d.opened.size(), 1u);
  ASSERT_EQ(d.opened[0].players.size(), 2u);
  EXPECT_EQ(d.opened[0].players[0].id, 0x01000001u);
  EXPECT_EQ(d.opened[0].players[1].id, 0x01000002u);
  EXPECT_TRUE(d.events.empty()) << "the players present come with the step, not as events";
  EXPECT_EQ(d.core.state(), room_state::member);
}

TEST(MemberSide, ARefusalOrALostLinkEndsTheJoin) {
  struct {
    const char* what;
    std::optional<wire::refuse_reason> refusal;  // nullopt: the link breaks
    status expected;
  } rows[] = {
      {"room full", wire::refuse_reason::room_full, status::room_full},
      {"refused", wire::refuse_reason::refused, status::refused},
      {"link broke", std::nullopt, status::connection_failed},
  };
  for (auto& r : rows) {
    driver d;
    d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
    d.take();
    auto host = d.dials.begin()->first;
    d.core.dialed(host, true, 0x0A000001);
    d.take();
    if (r.refusal)
      d.frame(host, wire::refuse{*r.refusal});
    else
      d.lost(host);
    ASSERT_EQ(d.opened.size(), 1u) << r.what;
    EXPECT_EQ(d.opened[0].code, r.expected) << r.what;
    EXPECT_EQ(d.core.state(), room_state::idle) << r.what;
  }
}

TEST(MemberSide, AStaleEndpointIsLookedForAgainOnce) {
  driver d;
  d.core.join_room(core_app, core_room, own_port, membership::endpoint{0x0A000001, 5000});
  d.take();
  d.core.dialed(d.dials.begin()->first, false, 0);
  d.take();
  EXPECT_EQ(d.searches, 1);
  d.core.found(membership::endpoint{0x0A000009, 5009});
  d.take();
  ASSERT_EQ(d.dials.size(), 2u);
  auto second = d.dials.rbegin()->first;
  EXPECT_EQ(d.dials[second].ipv4, 0x0A000009u);
  d.core.dialed(second, false, 0);
  d.take();
  ASSERT_EQ(d.opened.size(), 1u);
  EXPECT_EQ(d.opened[0].code, status::connection_failed) << "a searched endpoint is not searched again";
}

TEST(MemberSide, MeshLinksAreTakenOnlyWithTheTokenTheHostGave) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003;
  struct {
    const char* what;
    std::uint32_t claimed;
    std::uint64_t token;
    bool taken;
  } rows[] = {
      {"the announced player with its token", b, 55, true},
      {"the announced player with another token", b, 56, false},
      {"the host's player (it needs no mesh link)", host, 55, false},
      {"a player nobody announced", 0x01000009, 55, false},
      {"no token at all", b, 0, false},
  };
  for (auto& r : rows) {
    driver d;
    d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
    auto l = d.mesh_from(r.claimed, r.token);
    d.frame(l, wire::data{{'h', 'i', '!', '!'}});
    EXPECT_EQ(d.count(type::message, r.claimed), r.taken ? 1u : 0u) << r.what;
    EXPECT_EQ(d.closed.contains(l), !r.taken) << r.what;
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
  EXPECT_EQ(hellos[0].token, 77u);
}

TEST(MemberSide, ADialThatKeepsFailingIsRetriedThenReported) {
  const std::uint32_t host = 0x01000001, me = 0x01000002, c = 0x01000003;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}}, host, me);
  d.frame(h, wire::player_added{{c, 0x0A000003, 5003, "c"}, 77, false});
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(d.dials.size(), 1u) << attempt;
    auto l = d.dials.begin()->first;
    d.dials.clear();
    d.core.dialed(l, false, 0);
    d.take();
    if (attempt < 3) d.fire(timer_kind::retry_dial, c);
  }
  auto reports = d.frames<wire::link_lost>(h);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, c);
}

TEST(MemberSide, ARemovedPlayerGoesOnlyOnceItsLastDataIsRead) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto l = d.mesh_from(b, 55);
  d.frame(h, wire::player_removed{b});
  EXPECT_EQ(d.count(type::player_removed, b), 0u) << "its link still carries its last lines";
  d.frame(l, wire::data{{'l', 'a', 's', 't'}});
  d.lost(l);
  EXPECT_EQ(d.count(type::message, b), 1u);
  EXPECT_EQ(d.count(type::player_removed, b), 1u);
  d.frame(h, wire::player_removed{me});
  EXPECT_EQ(d.count(type::session_lost, 0), 1u) << "the host put us out";
  EXPECT_EQ(d.core.state(), room_state::idle);
}

TEST(Migration, TheEarliestArrivalTakesOverAndTheOthersFollowIt) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto lb = d.mesh_from(b, 55);
  d.frame(h, wire::player_added{{c, 0x0A000004, 5004, "c"}, 66, false});
  auto lc = d.dials.begin()->first;
  d.core.dialed(lc, true, 0x0A000004);
  d.take();
  d.clear();
  d.lost(h);
  EXPECT_EQ(d.count(type::player_removed, host), 1u);
  EXPECT_EQ(d.core.state(), room_state::migrating);
  EXPECT_TRUE(d.timers.contains({timer_kind::migration, 0}));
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
    auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}, {c, 0x0A000003, 5003, "c"}},
                         host, me, {{b, 55}, {c, 56}});
    auto lb = d.mesh_from(b, 55);
    auto lc = d.mesh_from(c, 56);
    d.lost(h);
    if (dies)
      d.lost(lb);
    else
      d.fire(timer_kind::migration);
    EXPECT_EQ(d.count(type::player_removed, b), 1u);
    EXPECT_EQ(d.core.state(), room_state::migrating) << "c is awaited now";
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
  EXPECT_EQ(d.core.state(), room_state::host);
  auto told = d.frames<wire::host_changed>(lc);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].epoch, 2u);
  EXPECT_EQ(told[0].host, me);
  EXPECT_EQ(d.count(type::host_changed, me), 1u);
  // New ids carry the new epoch.
  auto n = d.join_member("n");
  EXPECT_EQ(n.id, (2u << 24) | 1);
}

TEST(Leave, WaitsForLinksStillOpeningThenSaysGoodbyeOnEveryLink) {
  const std::uint32_t host = 0x01000001, b = 0x01000002, me = 0x01000003, c = 0x01000004;
  driver d;
  auto h = d.join_room({{host, 0, 5001, "host"}, {b, 0x0A000002, 5002, "b"}}, host, me, {{b, 55}});
  auto lb = d.mesh_from(b, 55);
  d.frame(h, wire::player_added{{c, 0x0A000004, 5004, "c"}, 66, false});
  auto lc = d.dials.begin()->first;
  d.clear();
  d.core.leave();
  d.take();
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
  d.fire(timer_kind::leave);
  EXPECT_TRUE(d.left);
}

}  // namespace
}  // namespace zv::net::testing
