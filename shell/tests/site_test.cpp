/*
 * Checks that site_address() either refuses a path or returns it joined to SITE_BASE without any
 * change. The base has to end in a slash because accepted paths do not begin with one.
 */
#include "site.hpp"

#include <gtest/gtest.h>

namespace pavilune {
namespace {

struct PathCase {
  const char* path;
  bool accepted;
};

class SitePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SitePath, IsCheckedAndJoinedUnchanged) {
  auto address = site_address(GetParam().path);
  if (GetParam().accepted) {
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(*address, std::string(SITE_BASE) + GetParam().path);
  } else {
    EXPECT_FALSE(address.has_value());
  }
}

// Lower-case letters, digits, hyphens and single slashes between or after parts pass. The empty
// path is accepted and gives the base itself, while "/" alone is refused. Dots are refused
// altogether, which also rules out "..".
INSTANTIATE_TEST_SUITE_P(
    Table, SitePath,
    ::testing::Values(PathCase{"en/terms/", true}, PathCase{"en/privacy/", true},
                      PathCase{"termini/", true}, PathCase{"privacy/", true}, PathCase{"", true},
                      PathCase{"a-b/c9", true}, PathCase{"---", true},
                      PathCase{"/en/terms/", false}, PathCase{"en//terms/", false},
                      PathCase{"en/Terms/", false}, PathCase{"en/terms.html", false},
                      PathCase{"en/terms?x", false}, PathCase{"a_b", false}, PathCase{"a:b", false},
                      PathCase{"a%2f", false}, PathCase{"a b", false}, PathCase{"\u00e9", false},
                      PathCase{"/", false}, PathCase{"a/../b", false}));

TEST(SiteBase, IsAnHttpsAddressEndingInSlash) {
  EXPECT_TRUE(SITE_BASE.starts_with("https://"));
  EXPECT_TRUE(SITE_BASE.ends_with("/"));
}

}  // namespace
}  // namespace pavilune
