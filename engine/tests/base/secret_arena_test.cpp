/*
 * Checks an append-only text store against a plain std::string fed the same pieces, under
 * different reserves. It then follows one text through move construction, move assignment, a too
 * small reserve and a wipe, after which appending must work again.
 */
#include "morva/base/secret_arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace morva::base {
namespace MORVA_TEST_FILE {

TEST(SecretArena, KeepsEveryTextAcrossGrowthAndReserve) {
  struct Case {
    const char* name;
    std::size_t reserve;
  };
  for (const Case& c : {Case{"no reserve", 0}, Case{"short reserve", 5}, Case{"ample", 1 << 20}}) {
    SecretArena arena;
    arena.reserve(c.reserve);
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
      // Lengths vary: "entry 7" is 7 bytes, "entry 8é" is 9, since "é" takes two.
      const std::string text = "entry " + std::to_string(i) + (i % 7 == 0 ? std::string() : "é");
      arena.append(text);
      arena.append("");
      expected += text;
    }
    EXPECT_EQ(arena.view(), expected) << c.name;
    EXPECT_EQ(arena.size(), expected.size()) << c.name;
  }
}

TEST(SecretArena, MovesAndWipesToEmpty) {
  SecretArena a;
  a.append("Rossi");
  SecretArena b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.view(), "Rossi");
  SecretArena c;
  c.append("Bianchi");
  // The target already holds "Bianchi", which the assignment must replace, not extend.
  c = std::move(b);
  EXPECT_EQ(c.view(), "Rossi");
  c.reserve(1);  // never shrinks below what is written
  EXPECT_EQ(c.view(), "Rossi");
  c.wipe();
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(c.view().empty());
  c.append("again");
  EXPECT_EQ(c.view(), "again");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
