// Disconnect orders between zvenira-peer processes: obeyed only when signed for that player in
// that room by the password of the receiver's own administration file.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "access/AdminOrder.h"
#include "platform/text/cp1251.h"
#include "tests/process/PeerFixture.h"

namespace zv::testing {
namespace {

const std::string kPassword = "пароль администратора";

// A working directory of its own, holding ./PasAdm.pwf made from a password.
class AdminDirectory {
 public:
  explicit AdminDirectory(const std::string& password) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-orders-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    if (!password.empty())
      std::ofstream(path_ / "PasAdm.pwf", std::ios::binary)
          << access::MakeAdminFile(text::utf8_to_cp1251(password));
  }
  ~AdminDirectory() { std::filesystem::remove_all(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

class Orders : public PeerFixture {
 protected:
  // The room's host, with an administration password (or none: it sends bare orders).
  Member Admin(const std::optional<std::string>& password) {
    std::vector<std::string> args = {"create", "--room", "Комната", "--name", "Админ"};
    if (password) args.push_back("--admin");
    auto& p = Start(args);
    if (password) p.Send(*password);
    return {&p, Opened(p)};
  }

  AdminDirectory target_dir_{kPassword};
};

struct OrderCase {
  const char* what;
  std::optional<std::string> sender_password;
  bool target_has_file;
  bool obeyed;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class OrderRule : public Orders, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderRule, ObeyedOnlyWhenTheProofChecks) {
  const auto& c = GetParam();
  AdminDirectory no_file("");
  auto admin = Admin(c.sender_password);
  auto b = Join("Борис", "Комната", {}, c.target_has_file ? target_dir_.Path() : no_file.Path());
  ASSERT_TRUE(
      admin->Next([&](const Json& j) { return j.Event() == "add" && j["id"].Int() == b.id; }));

  admin->Send("disconnect " + std::to_string(b.id));
  ASSERT_TRUE(b->Next(IsMessageFrom(admin.id, 2), 20s)) << "the order never arrived";
  if (c.obeyed) {
    EXPECT_TRUE(b->Next(IsEvent("left")));
    EXPECT_EQ(b->Exit(), 0);
    EXPECT_TRUE(admin->Next(IsEvent("delete")));
  } else {
    const auto ignored = b->Next(IsEvent("ignored"));
    ASSERT_TRUE(ignored);
    EXPECT_EQ((*ignored)["from"].Int(), admin.id);
    EXPECT_EQ((*ignored)["kind"].Int(), 2);
    // Still in the room: a line from it arrives.
    b->Send("say я остался");
    EXPECT_TRUE(admin->Next(IsMessageText("я остался")));
    EXPECT_EQ(b->Count(IsEvent("left")), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderRule,
                         ::testing::Values(OrderCase{"signed", kPassword, true, true},
                                           OrderCase{"forged", std::string("чужой пароль"), true,
                                                     false},
                                           OrderCase{"unsigned", std::nullopt, true, false},
                                           OrderCase{"no_admin_file", kPassword, false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Orders, OrderReplayedToAnotherPlayerIsIgnored) {
  auto admin = Admin(kPassword);
  auto b = Join("Борис", "Комната", {}, target_dir_.Path());
  auto c = Join("Вера", "Комната", {}, target_dir_.Path());
  ASSERT_TRUE(admin->WaitCount(IsMessageText(kGreeting), 3));

  admin->Send("disconnect " + std::to_string(b.id));
  const auto order = b->Next(IsMessage(2), 20s);
  ASSERT_TRUE(order);
  ASSERT_TRUE(b->Next(IsEvent("left")));

  // The same bytes, sent on to another member, do not name it: ignored.
  admin->Send("raw " + std::to_string(c.id) + " " + (*order)["hex"].Str());
  ASSERT_TRUE(c->Next(IsEvent("ignored")));
  EXPECT_EQ(c->Count(IsEvent("left")), 0u);
}

}  // namespace
}  // namespace zv::testing
