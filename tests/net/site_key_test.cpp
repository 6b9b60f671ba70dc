// The site key and its subkeys.
#include "platform/net/site_key.h"

#include <gtest/gtest.h>

#include <set>

namespace zv::net {
namespace {

// Checks that deriving a key is repeatable and that changing any one input tried here changes the
// result.
TEST(SiteKey, TheOpenKeyIsTheEmptyPasswordsKey) { EXPECT_EQ(open_site_key(), derive_site_key("")); }

TEST(SiteKey, OnePasswordOneKeyAnotherPasswordAnotherKey) {
  auto a = derive_site_key("ABC");
  EXPECT_EQ(a, derive_site_key("ABC"));
  EXPECT_NE(a, derive_site_key("ABD"));
  EXPECT_NE(a, open_site_key());
}

TEST(SiteKey, SubkeysDifferByPurposeNumberAndSite) {
  auto other = derive_site_key("x");
  // A set drops equal keys, so four left means that all four differ, including the same purpose
  // with and without the number 1.
  std::set<subkey> keys = {
      derive_subkey(open_site_key(), "purpose1"), derive_subkey(open_site_key(), "purpose2"),
      derive_subkey(open_site_key(), "purpose1", 1), derive_subkey(other, "purpose1")};
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(derive_subkey(other, "purpose1"), derive_subkey(other, "purpose1"));
}

}  // namespace
}  // namespace zv::net
