/*
 * Compares typed passwords with the two forms a stored line can take, a hash from HashPassword and
 * a scramble from ExtrStr, and expects the same answer from both. It then derives the site key
 * from the entry password under the same rule, so that whoever passes the log-in also gets the
 * matching key. Latin case is ignored throughout and Cyrillic case counts.
 */
#include "access/Passwords.h"

#include <gtest/gtest.h>

#include "access/PasswordFiles.h"

namespace zv::access {
namespace {

// "Пароль" in Windows-1251, with Latin letters after it.
const std::string kPassword =
    "\xCF\xE0\xF0\xEE\xEB\xFC"
    "abc";

TEST(PasswordTest, HashAndScrambledLinesKeepTheSameRule) {
  const std::string hash = HashPassword(kPassword);
  ASSERT_TRUE(IsPasswordHash(hash));
  const std::string stored[] = {hash, ExtrStr(kPassword)};
  struct Case {
    std::string typed;
    bool matches;
  } cases[] = {
      {kPassword, true},
      {"\xCF\xE0\xF0\xEE\xEB\xFC"
       "AbC",
       true},  // Latin case ignored
      {"\xEF\xE0\xF0\xEE\xEB\xFC"
       "abc",
       false},  // "п" for "П": Cyrillic case kept
      {"\xCF\xE0\xF0\xEE\xEB\xFC"
       "ab",
       false},
      {"", false},
  };
  for (const auto& line : stored)
    for (const auto& c : cases)
      EXPECT_EQ(PasswordMatches(c.typed, line), c.matches) << c.typed << " vs " << line;
}

TEST(PasswordTest, HashLineIsNeverComparedAsScrambled) {
  const std::string hash = HashPassword("x");
  EXPECT_FALSE(PasswordMatches(ExtrStr(hash), hash));
  // A line end inside the hash would split it in the password file, and LineOf would return only
  // its first part.
  EXPECT_EQ(hash.find('\n'), std::string::npos);
}

TEST(PasswordTest, EmptyStoredLineMatchesEmptyPassword) {
  EXPECT_TRUE(PasswordMatches("", ""));
  EXPECT_FALSE(PasswordMatches("a", ""));
  EXPECT_TRUE(PasswordMatches("", HashPassword("")));
}

TEST(PasswordTest, EverySpellingTheLogInAcceptsGivesOneSiteKey) {
  std::string typed = kPassword;
  const auto key = EntrySiteKey(typed);
  EXPECT_TRUE(typed.empty());  // wiped once the key is made
  struct Case {
    std::string typed;
    bool same;
  } cases[] = {
      {"\xCF\xE0\xF0\xEE\xEB\xFC"
       "ABC",
       true},  // Latin case ignored, as the log-in does
      {"\xEF\xE0\xF0\xEE\xEB\xFC"
       "abc",
       false},  // Cyrillic case kept
      {"", false},
  };
  // Each case is copied because EntrySiteKey empties the string it is given.
  for (auto c : cases) EXPECT_EQ(EntrySiteKey(c.typed) == key, c.same) << c.typed;
  std::string empty;
  EXPECT_EQ(EntrySiteKey(empty), zv::net::open_site_key());
}

}  // namespace
}  // namespace zv::access
