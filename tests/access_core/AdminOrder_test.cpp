#include "access/AdminOrder.h"

#include <gtest/gtest.h>

#include "access/PasswordFiles.h"

namespace zv::access {
namespace {

// "админ" in Windows-1251.
const std::string kAdminPassword = "\xE0\xE4\xEC\xE8\xED";
const zv::net::guid kRoom{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                           0xDD, 0xEE, 0xFF, 0x00}};
const zv::net::guid kOtherRoom{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
constexpr std::uint32_t kTarget = 0x12345678;

class AdminOrderTest : public ::testing::Test {
 protected:
  // Derivation is slow: one signed order and one file serve every case.
  static void SetUpTestSuite() {
    SignDisconnectOrder(order_, kAdminPassword, kRoom, kTarget);
    file_ = MakeAdminFile(kAdminPassword);
  }
  static zv::chat::TChatMessage order_;
  static std::string file_;
};
zv::chat::TChatMessage AdminOrderTest::order_;
std::string AdminOrderTest::file_;

TEST_F(AdminOrderTest, OrderKeepsTheRecordLayoutAndKind) {
  EXPECT_EQ(order_[0], 2);
  EXPECT_EQ(order_[1], 0);
  EXPECT_EQ(order_[2], 0);
  EXPECT_EQ(order_[3], 0);
  EXPECT_EQ(zv::chat::ReadRecord(order_).kind, zv::chat::mkDisconnect);
}

TEST_F(AdminOrderTest, SignedOrderVerifiesAgainstFilesOfTheSamePassword) {
  // The tool's file, one made again elsewhere (another hash salt, the same key), and a
  // hand-made file holding the scrambled password, with Latin case ignored.
  EXPECT_TRUE(VerifyDisconnectOrder(order_, file_, kRoom, kTarget));
  EXPECT_TRUE(VerifyDisconnectOrder(order_, ExtrStr(kAdminPassword) + "\r\n", kRoom, kTarget));
  EXPECT_TRUE(VerifyDisconnectOrder(order_, ExtrStr(kAdminPassword), kRoom, kTarget));
}

TEST_F(AdminOrderTest, ForgedMisdirectedAndUnsignedOrdersAreRefused) {
  auto flipped = [](std::size_t at) {
    auto r = order_;
    r[at] ^= 0x01;
    return r;
  };
  auto other_key = order_;
  SignDisconnectOrder(other_key, "\xC0\xE4\xEC\xE8\xED", kRoom,
                      kTarget);  // "Админ": Cyrillic case counts
  struct Case {
    const char* what;
    zv::chat::TChatMessage record;
    zv::net::guid room;
    std::uint32_t target;
  } cases[] = {
      {"unsigned", zv::chat::MakeRecord(zv::chat::mkDisconnect), kRoom, kTarget},
      {"signature byte changed", flipped(4), kRoom, kTarget},
      {"last signature byte changed", flipped(67), kRoom, kTarget},
      {"bytes 2-3 not zero", flipped(2), kRoom, kTarget},
      {"another target", order_, kRoom, kTarget + 1},
      {"another room", order_, kOtherRoom, kTarget},
      {"another password", other_key, kRoom, kTarget},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VerifyDisconnectOrder(c.record, file_, c.room, c.target)) << c.what;
    EXPECT_FALSE(VerifyDisconnectOrder(c.record, ExtrStr(kAdminPassword), c.room, c.target))
        << c.what;
  }
}

TEST_F(AdminOrderTest, BlocksOfOtherSizesAndUnusableFilesAreRefused) {
  std::span<const std::uint8_t> whole(order_);
  EXPECT_FALSE(VerifyDisconnectOrder(whole.first(287), file_, kRoom, kTarget));
  std::vector<std::uint8_t> longer(order_.begin(), order_.end());
  longer.push_back(0);
  EXPECT_FALSE(VerifyDisconnectOrder(longer, file_, kRoom, kTarget));
  // A hash with no key line cannot verify anything; neither can a key of another password.
  EXPECT_FALSE(VerifyDisconnectOrder(order_, LineOf(file_, 0) + "\r\n", kRoom, kTarget));
  EXPECT_FALSE(VerifyDisconnectOrder(order_, "", kRoom, kTarget));
}

TEST_F(AdminOrderTest, AdministrationFileUnlocksWithItsPasswordOnly) {
  EXPECT_TRUE(AdminPasswordMatches(ExtrStr(kAdminPassword), file_));
  EXPECT_FALSE(AdminPasswordMatches(ExtrStr("\xC0\xE4\xEC\xE8\xED"), file_));
  EXPECT_FALSE(AdminPasswordMatches(ExtrStr(ExtrStr(kAdminPassword)), file_));
  // The file reveals neither the password nor its scrambled form.
  EXPECT_EQ(file_.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(file_.find(ExtrStr(kAdminPassword)), std::string::npos);
  EXPECT_EQ(SplitLines(file_).size(), 2u);
}

}  // namespace
}  // namespace zv::access
