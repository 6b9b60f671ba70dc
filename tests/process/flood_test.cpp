// zvenira-peer under a flood from a member: it still takes its commands, and prints every line.
#include <optional>

#include "chat/ChatMessage.h"
#include "session/Room.h"
#include "tests/process/PeerFixture.h"
#include "tests/process/RawMember.h"
#include "tests/process/RawNet.h"

namespace zv::testing {
namespace {

using Flood = PeerFixture;

// A room the peer hosts, with a raw member in it that floods the peer once asked.
struct FloodedRoom {
  PeerProcess* host = nullptr;
  std::unique_ptr<RawMember> flooder;
};

FloodedRoom HostWithFlooder(PeerProcess& host) {
  FloodedRoom room{&host, nullptr};
  const auto open = host.Next(IsEvent("open"));
  EXPECT_TRUE(open);
  if (!open) return room;
  const auto instance = net::guid::parse((*open)["room"].Str());
  const auto ports = ListeningTcpPorts(host.Pid());
  EXPECT_TRUE(instance);
  EXPECT_EQ(ports.size(), 1u);
  if (!instance || ports.size() != 1) return room;
  std::string why;
  room.flooder = RawMember::Join(ports[0], session::ApplicationGuid(), *instance, "flood", why);
  EXPECT_TRUE(room.flooder) << why;
  if (room.flooder) {
    EXPECT_TRUE(host.Next(IsEvent("add")));
  }
  return room;
}

TEST_F(Flood, CommandsAreTakenBetweenBatchesOfEvents) {
  auto& host = Start({"create", "--room", "Потоп", "--name", "Хозяйка"});
  auto room = HostWithFlooder(host);
  ASSERT_TRUE(room.flooder);

  // Flood lines are counted, not kept; the count at the moment the answer to a command comes
  // out says how long the command waited behind the flood.
  std::size_t flood_lines = 0;
  std::optional<std::size_t> flood_before_answer;
  host.Discard([&](std::string_view line) {
    if (line.find("\"text\":\"flood\"") != std::string_view::npos) {
      ++flood_lines;
      return true;
    }
    if (line.find("\"event\":\"players\"") != std::string_view::npos)
      flood_before_answer = flood_lines;
    return false;
  });
  constexpr std::uint64_t kLines = 100000;
  const auto record = chat::MakeTextRecord(0, "flood", "flood");
  room.flooder->Flood(std::vector<std::uint8_t>(record.begin(), record.end()), kLines);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (flood_lines == 0 && std::chrono::steady_clock::now() < deadline)
    host.ReadUntil(std::chrono::steady_clock::now() + 10ms);
  host.Send("players");
  // Until the whole flood is sent and printed (the flooder counts a batch once it is written
  // whole, so the peer may print a batch's first lines before they count as sent).
  const auto flood_printed = [&] {
    const auto sent = room.flooder->FramesSent();
    return sent >= kLines && flood_lines >= sent;
  };
  // A slow machine (the sanitizers, a loaded CI) takes its time: wait while lines keep coming,
  // and give up only when they stop.
  auto stalled_at = std::chrono::steady_clock::now() + 30s;
  for (std::size_t seen = flood_lines; !(flood_printed() && flood_before_answer) &&
                                       std::chrono::steady_clock::now() < stalled_at;) {
    host.ReadUntil(std::chrono::steady_clock::now() + 100ms);
    if (flood_lines != seen)
      seen = flood_lines, stalled_at = std::chrono::steady_clock::now() + 30s;
  }

  ASSERT_TRUE(flood_before_answer) << "no answer to the command";
  std::cout << "the answer came after " << *flood_before_answer << " of " << flood_lines
            << " flood lines\n";
  EXPECT_EQ(flood_lines, room.flooder->FramesSent());  // every one printed, none lost
  EXPECT_LT(*flood_before_answer, kLines / 2);
}

}  // namespace
}  // namespace zv::testing
