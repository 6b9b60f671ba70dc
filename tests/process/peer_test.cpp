// zvenira-peer as separate processes on loopback: search, create, join, the greeting handshake,
// private lines, members leaving or dying, host migration, and hostile clients.
#include <signal.h>

#include <set>

#include "chat/ChatMessage.h"
#include "platform/text/cp1251.h"
#include "tests/process/PeerFixture.h"
#include "tests/process/RawNet.h"
#include "tools/peer/Json.h"

namespace zv::testing {
namespace {

using Peers = PeerFixture;

Match IsGreeting() { return IsMessageText(kGreeting); }
// The greeting test runs first, so "from" is read only on lines already known to be greetings.
Match IsGreetingFrom(std::int64_t from) {
  return [from](const Json& j) { return IsGreeting()(j) && j["from"].Int() == from; };
}

// Comparing whole records in hex also checks the face, the nick and the zero fill, which a
// comparison of the text alone would miss.
std::string Hex(const chat::TChatMessage& r) { return peer::HexOf(r); }

TEST_F(Peers, ProvidersListTheLanFirst) {
  auto& p = Start({"providers"});
  EXPECT_EQ(p.Exit(), 0);
  const auto all = p.All([](const Json& j) { return j.Has("guid") && j.Has("name"); });
  ASSERT_GE(all.size(), 2u);
  EXPECT_NE(all[0]["guid"].Str(), all[1]["guid"].Str());
}

TEST_F(Peers, SearchFindsRoomsAndNothingWhenThereAreNone) {
  auto& before = Start({"search"});
  EXPECT_EQ(before.Exit(), 0);
  // Not even an empty-list line is printed: a search without results writes no event at all and
  // still exits with 0.
  EXPECT_EQ(before.Count([](const Json&) { return true; }), 0u);

  auto host = Create("Алиса", "Комната \"1\"");
  ASSERT_NE(host.id, 0);
  auto& search = Start({"search"});
  EXPECT_EQ(search.Exit(), 0);
  const auto rooms = search.All([](const Json& j) { return j.Has("guid"); });
  ASSERT_EQ(rooms.size(), 1u);
  // The quotes in the room's name must survive both the network and the JSON escaping.
  EXPECT_EQ(rooms[0]["name"].Str(), "Комната \"1\"");
  EXPECT_EQ(rooms[0]["players"].Int(), 1);
}

TEST_F(Peers, CreatorGreetsItselfWithTheChatWindowsRecord) {
  auto a = Create("Алиса", "Комната", {"--face", "5", "--nick", "Лиса"});
  // The room is empty, so the creator's own request is the one that leads to its greeting. Kind 1
  // has to arrive before the text record that answers it.
  const auto request = a->Next(IsMessage(1));
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["from"].Int(), a.id);
  EXPECT_EQ((*request)["hex"].Str(), Hex(chat::MakeRecord(chat::mkGreetingRequest)));

  const auto greeting = a->Next(IsGreeting());
  ASSERT_TRUE(greeting);
  EXPECT_EQ((*greeting)["from"].Int(), a.id);
  EXPECT_EQ((*greeting)["name"].Str(), "Алиса");  // the player's name, not the record's nick
  EXPECT_EQ((*greeting)["face"].Int(), 5);
  // The record carries the --nick value in Windows-1251, while "name" above came from the player
  // list, so the two differ here on purpose.
  EXPECT_EQ((*greeting)["hex"].Str(),
            Hex(chat::MakeGreetingRecord(5, text::utf8_to_cp1251("Лиса"))));
}

TEST_F(Peers, NewcomerToARoomOfThreeGetsFourGreetingsAndEachMemberOne) {
  auto a = Create("Алиса");
  auto b = Join("Борис");  // by name
  ASSERT_TRUE(a->Next(IsEventId("add", b.id)));
  // The "room" field of the creator's open event holds the instance GUID, which Join takes in
  // place of a name.
  const auto instance = a->All(IsEvent("open"))[0]["room"].Str();
  auto c = Join("Вера", instance);  // by instance GUID
  // Each of the three ends up with its own greeting and two others. Waiting for that keeps the
  // greetings of this phase apart from those that the fourth member causes.
  for (auto* m : {a.process, b.process, c.process})
    ASSERT_TRUE(m->WaitCount(IsGreeting(), 3)) << "the room of three did not settle";

  auto d = Join("Дмитрий");
  ASSERT_TRUE(d->WaitCount(IsGreeting(), 4));
  std::set<std::int64_t> senders;
  for (const auto& g : d->All(IsGreeting())) senders.insert(g["from"].Int());
  // The set drops duplicates, so four distinct senders together with a count of four mean exactly
  // one greeting from each, the newcomer's own included.
  EXPECT_EQ(senders, (std::set<std::int64_t>{a.id, b.id, c.id, d.id}));

  // Lines of one sender arrive in order, so a line sent after the greetings fences them.
  d->Send("say конец");
  for (auto m : {a, b, c}) {
    ASSERT_TRUE(m->Next(IsMessageText("конец")));
    // A plain count is enough here: the fence line has arrived, so a second greeting from the same
    // sender would already be in the log.
    EXPECT_EQ(m->Count(IsGreetingFrom(d.id)), 1u);
    const auto added = m->All(IsEventId("add", d.id));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["name"].Str(), "Дмитрий");
    m->Send("say готово");
  }
  // The same fence in the other direction: each member's line follows its greeting, so after three
  // of them the count of four below is final.
  ASSERT_TRUE(d->WaitCount(IsMessageText("готово"), 3));
  EXPECT_EQ(d->Count(IsGreeting()), 4u);
  EXPECT_EQ(d->Count(IsEvent("add")), 0u) << "members present at the join are not added later";
}

TEST_F(Peers, LinesToAllAndPrivateLines) {
  auto a = Create("Алиса", "Комната", {"--face", "2"});
  auto b = Join("Борис");
  auto c = Join("Вера");
  ASSERT_TRUE(a->WaitCount(IsGreeting(), 3));

  // The private line goes out before the public one. Once the third member has the public line, a
  // private one sent to it by mistake would have arrived too, and the zero count below proves
  // something.
  a->Send("private " + std::to_string(b.id) + " только тебе");
  a->Send("say всем");
  const auto line = b->Next(IsMessageText("только тебе"));
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["from"].Int(), a.id);
  EXPECT_EQ((*line)["name"].Str(), "Алиса");
  // No --nick was given, so the record's nick is the player's name; the face is the 2 from the
  // command line.
  EXPECT_EQ((*line)["hex"].Str(), Hex(chat::MakeTextRecord(2, text::utf8_to_cp1251("Алиса"),
                                                           text::utf8_to_cp1251("только тебе"))));

  ASSERT_TRUE(c->Next(IsMessageText("всем")));
  EXPECT_EQ(c->Count(IsMessageText("только тебе")), 0u);
  ASSERT_TRUE(b->Next(IsMessageText("всем")));
  // The sender sees its own lines, private ones included, once each.
  ASSERT_TRUE(a->WaitCount(IsMessageText("всем"), 1));
  EXPECT_EQ(a->Count(IsMessageText("только тебе")), 1u);
  EXPECT_EQ(a->Count(IsMessageText("всем")), 1u);
}

TEST_F(Peers, TooLongLineTravelsCut) {
  auto a = Create("Алиса");
  auto b = Join("Борис");
  const std::string line(300, 'x');
  a->Send("say " + line);
  // The record keeps the text length in one byte, so 255 of the 300 characters arrive. The letters
  // are ASCII, so characters and bytes count the same.
  EXPECT_TRUE(b->Next(IsMessageText(line.substr(0, 255))));
}

enum class Exit { leave_command, end_of_input, sigkill };

// Joins the peer fixture to a parameter, so the one test body below runs once for each way of
// leaving.
class MemberLeaves : public Peers, public ::testing::WithParamInterface<Exit> {};

TEST_P(MemberLeaves, OthersGetDelete) {
  auto a = Create("Алиса");
  auto b = Join("Борис");
  ASSERT_TRUE(a->Next(IsEventId("add", b.id)));
  switch (GetParam()) {
    case Exit::leave_command: b->Send("leave"); break;
    case Exit::end_of_input: b->CloseInput(); break;
    case Exit::sigkill: b->Kill(); break;
  }
  // The last argument is true for the two ways in which the process ends by itself and false for
  // SIGKILL, which leaves it no chance to exit normally.
  ExpectGoneAndAlone(a, b, "Борис", GetParam() != Exit::sigkill);
}

INSTANTIATE_TEST_SUITE_P(Ways, MemberLeaves,
                         ::testing::Values(Exit::leave_command, Exit::end_of_input, Exit::sigkill));

TEST_F(Peers, RoomGoesOnWhenTheHostIsKilled) {
  auto a = Create("Алиса");
  auto b = Join("Борис");
  auto c = Join("Вера");
  // Both survivors must have met each other before the host dies, or the test would measure an
  // unfinished join instead of the migration. Three greetings each show that.
  ASSERT_TRUE(b->WaitCount(IsGreeting(), 3));
  ASSERT_TRUE(c->WaitCount(IsGreeting(), 3));
  a->Kill();

  ASSERT_TRUE(b->Next(IsEventId("delete", a.id)));
  ASSERT_TRUE(c->Next(IsEventId("delete", a.id)));
  const auto host_b = b->Next(IsEvent("host"));
  const auto host_c = c->Next(IsEvent("host"));
  ASSERT_TRUE(host_b && host_c);
  // Agreement matters as much as the choice: either survivor may become host, but both must name
  // the same one.
  EXPECT_EQ((*host_b)["id"].Int(), (*host_c)["id"].Int());
  EXPECT_TRUE((*host_b)["id"].Int() == b.id || (*host_b)["id"].Int() == c.id);

  b->Send("say всё ещё здесь");
  ASSERT_TRUE(c->Next(IsMessageText("всё ещё здесь")));

  auto d = Join("Дмитрий");
  // Three greetings, from the two survivors and the newcomer itself. A fourth, or the dead host's
  // ID among the senders, would mean that the new host still lists it.
  ASSERT_TRUE(d->WaitCount(IsGreeting(), 3));
  std::set<std::int64_t> senders;
  for (const auto& g : d->All(IsGreeting())) senders.insert(g["from"].Int());
  EXPECT_EQ(senders, (std::set<std::int64_t>{b.id, c.id, d.id}));
  ASSERT_TRUE(b->Next(IsGreetingFrom(d.id)));
  ASSERT_TRUE(c->Next(IsGreetingFrom(d.id)));
}

// A room of two that must still work: a line crosses it and a newcomer is greeted.
void ExpectRoomWorks(Member a, Member b, Member c, const std::string& line) {
  // The third member must have just joined, since its three greetings are its own and one from
  // each of the others. A failed ASSERT here ends this helper only, and the calling test goes on.
  b->Send("say " + line);
  ASSERT_TRUE(a->Next(IsMessageText(line)));
  ASSERT_TRUE(c->WaitCount(IsGreeting(), 3));
}

TEST_F(Peers, FuzzedClientsDoNotStopTheRoom) {
  auto a = Create("Алиса");
  auto b = Join("Борис");
  // The ports are read from the running host process, so the noise reaches the sockets it really
  // listens on.
  const auto ports = ListeningTcpPorts(a->Pid());
  ASSERT_FALSE(ports.empty()) << "the host listens on no TCP port";
  Garbage noise(20240613);
  // Sizes vary by round: TCP gets 100000 bytes in rounds 0, 3, 6 and so on and 600 in the others,
  // while the first datagram has 40 bytes in even rounds and 1400 in odd ones.
  for (int round = 0; round < 30; ++round) {
    for (const auto port : ports) SendAndClose(port, noise.Bytes(round % 3 == 0 ? 100000 : 600));
    SendDatagram(port_, noise.Bytes(round % 2 ? 1400 : 40), false);
    SendDatagram(port_, noise.Bytes(300), true);
  }
  auto c = Join("Вера");
  ExpectRoomWorks(a, b, c, "после шума");
  // A zero wait only polls: no exit result means that the process is still running.
  EXPECT_FALSE(a->Exit(0ms)) << "the host died";
}

TEST_F(Peers, SilentClientsDoNotStopTheRoom) {
  auto a = Create("Алиса");
  const auto ports = ListeningTcpPorts(a->Pid());
  ASSERT_FALSE(ports.empty());
  // Connections that say nothing, or stop in the middle of what they say, and stay open.
  std::vector<HeldConnection> silent;
  // For i = 0, 2 and 4 nothing is sent, for 1 and 3 three bytes are. Their length is given
  // explicitly because the zero bytes would otherwise end the string early. The vector keeps the
  // connections open until the test ends.
  for (int i = 0; i < 5; ++i)
    for (const auto port : ports)
      silent.emplace_back(port, i % 2 ? std::string("\x01\x00\x00", 3) : std::string());
  auto b = Join("Борис");
  auto c = Join("Вера");
  ExpectRoomWorks(a, b, c, "тишина не мешает");
}

TEST_F(Peers, EventLinesStayValidJsonForAnyName) {
  // Quotes, backslashes and control characters arrive from the network in names and lines.
  const std::string name = "Q\"\\\x01\t\x7F Ъ";
  auto a = Create("Алиса");
  auto b = Join(name);
  const auto added = a->Next(IsEventId("add", b.id));
  ASSERT_TRUE(added);
  // The line was parsed to get here, so the escaping was valid; equality shows that no character
  // was dropped or replaced either.
  EXPECT_EQ((*added)["name"].Str(), name);
  // The space after \x02 ends the hex escape, which would otherwise take in any hex digits that
  // follow.
  b->Send("say \"\\\x02 </script>");
  ASSERT_TRUE(a->Next(IsMessageText("\"\\\x02 </script>")));
}

}  // namespace
}  // namespace zv::testing
