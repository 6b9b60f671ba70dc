// What every room member does with its records, without a room: sends are recorded, and a
// send to the own ID is answered at once, as the session component and zvenira-peer do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/AdminOrder.h"
#include "chat/ChatMessage.h"
#include "session/Greeting.h"

namespace zv::session {
namespace {

constexpr std::uint32_t kOwn = 7, kOther = 9;

struct Sent {
  std::uint32_t to;
  chat::TReceivedRecord record;
};

// A member whose sends to itself come straight back through AnswerRecord, lines and all.
struct Member {
  TMember me{3, "\xC1\xEE\xE1", *net::guid::parse("{00000000-0000-0000-0000-0000000000AA}"), kOwn};
  std::vector<Sent> sent;
  std::vector<std::string> own_lines;

  TSend Send() {
    return [this](std::uint32_t to, std::span<const std::uint8_t> block) {
      sent.push_back({to, chat::ReadRecord(block)});
      if (to != kOwn) return;
      const TAnswered answered = AnswerRecord(Send(), kOwn, block, me);
      if (answered.what == TAnswer::Line) own_lines.push_back(answered.record.text);
    };
  }
};

TEST(Greeting, OpeningAnEmptyRoomShowsTheOwnGreetingOnce) {
  Member m;
  GreetPlayersPresent(m.Send(), {});
  GreetPlayer(m.Send(), kOwn);
  EXPECT_EQ(m.own_lines, std::vector<std::string>{std::string(chat::kGreetingText)});
}

TEST(Greeting, PlayersPresentAreAskedInListOrder) {
  Member m;
  const std::vector<std::uint32_t> present{11, 5, 42};
  GreetPlayersPresent(m.Send(), present);
  ASSERT_EQ(m.sent.size(), 3u);
  for (std::size_t i = 0; i < present.size(); ++i) {
    EXPECT_EQ(m.sent[i].to, present[i]);
    EXPECT_EQ(m.sent[i].record.kind, chat::mkGreetingRequest);
  }
}

TEST(Greeting, ALineGoesToItsAddresseeThenToTheOwnPlayer) {
  for (const std::uint32_t to : {0u, kOther, kOwn}) {
    Member m;
    SendLine(m.Send(), to, kOwn, m.me.face, m.me.nick, "hi");
    ASSERT_EQ(m.sent.size(), 2u) << to;
    EXPECT_EQ(m.sent[0].to, to);
    EXPECT_EQ(m.sent[1].to, kOwn);
    // A private line to oneself is shown twice, as the window's history shows it.
    EXPECT_EQ(m.own_lines.size(), to == kOwn ? 2u : 1u);
  }
}

std::vector<std::uint8_t> Block(std::uint32_t kind, std::size_t size = chat::kRecordSize) {
  std::vector<std::uint8_t> block(size);
  block[0] = static_cast<std::uint8_t>(kind);
  return block;
}

TEST(Greeting, EachKindGetsItsAnswer) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    TAnswer answer;
    std::size_t sends;
  };
  const Case cases[] = {
      {"text", Block(chat::mkText), TAnswer::Line, 0},
      {"greeting request", Block(chat::mkGreetingRequest), TAnswer::Greeted, 1},
      {"short greeting request", Block(chat::mkGreetingRequest, 4), TAnswer::Greeted, 1},
      {"unsigned order", Block(chat::mkDisconnect), TAnswer::RefusedOrder, 0},
      {"kind 3", Block(3), TAnswer::Ignored, 0},
      {"kind in the high bytes", {0, 0, 0, 1}, TAnswer::Ignored, 0},
  };
  for (const Case& c : cases) {
    Member m;
    EXPECT_EQ(AnswerRecord(m.Send(), kOther, c.block, m.me).what, c.answer) << c.what;
    ASSERT_EQ(m.sent.size(), c.sends) << c.what;
    if (c.sends) {
      // Answered to the asker alone, with my face and nick.
      EXPECT_EQ(m.sent[0].to, kOther);
      EXPECT_EQ(m.sent[0].record.face, m.me.face);
      EXPECT_EQ(m.sent[0].record.nick, m.me.nick);
      EXPECT_EQ(m.sent[0].record.text, chat::kGreetingText);
    }
  }
}

// In a folder of its own holding an administration file made from "админ".
class Orders : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("zv-greeting-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    std::ofstream("PasAdm.pwf", std::ios::binary) << access::MakeAdminFile(kPassword);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(folder_);
  }
  static constexpr const char* kPassword = "\xE0\xE4\xEC\xE8\xED";
  std::filesystem::path folder_, old_;
};

TEST_F(Orders, OnlyAnOrderSignedForThisPlayerInThisRoomIsObeyed) {
  Member m;
  const net::guid other_room = *net::guid::parse("{00000000-0000-0000-0000-0000000000BB}");
  struct Case {
    const char* what;
    const char* password;
    net::guid room;
    std::uint32_t target;
    TAnswer answer;
  };
  const Case cases[] = {
      {"genuine", kPassword, m.me.room, kOwn, TAnswer::Leave},
      {"another password", "x", m.me.room, kOwn, TAnswer::RefusedOrder},
      {"another room", kPassword, other_room, kOwn, TAnswer::RefusedOrder},
      {"another player", kPassword, m.me.room, kOther, TAnswer::RefusedOrder},
  };
  for (const Case& c : cases) {
    chat::TChatMessage order{};
    access::SignDisconnectOrder(order, c.password, c.room, c.target);
    EXPECT_EQ(AnswerRecord(m.Send(), kOther, order, m.me).what, c.answer) << c.what;
  }
  // Out of a room (no own player) no order is for us.
  chat::TChatMessage order{};
  access::SignDisconnectOrder(order, kPassword, m.me.room, 0);
  EXPECT_FALSE(OrderIsGenuine(order, m.me.room, 0));
}

}  // namespace
}  // namespace zv::session
