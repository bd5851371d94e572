/*
 * Pins down a set of texts whose printed form gives the count alone, whose members are exact and
 * distinct, and which can be moved but not copied. Texts enter through the constructors, add or
 * add_all and are asked for with contains; after a wipe or a move the set takes texts again. The
 * longer tests grow it well past the size its inner filter starts with, where a lost or invented
 * text would show.
 */
#include "morva/core/secrets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace morva::core {
namespace MORVA_TEST_FILE {

// Copying is ruled out at compile time, so the texts have one owner at a time. The move may not
// throw, which lets standard containers move a set when they grow.
static_assert(!std::is_copy_constructible_v<SecretValueSet>);
static_assert(!std::is_copy_assignable_v<SecretValueSet>);
static_assert(std::is_nothrow_move_constructible_v<SecretValueSet>);

TEST(SecretValueSetTest, EmptySet) {
  SecretValueSet s;
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.begin(), s.end());
  EXPECT_EQ(to_string(s), "SecretValueSet(<0 redacted>)");
  // The empty text is not a member by default, though it can be added, as a later test does.
  EXPECT_FALSE(s.contains(""));
  EXPECT_FALSE(s.contains("anything"));
}

TEST(SecretValueSetTest, ElementsAreExactAndDistinct) {
  SecretValueSet s(std::vector<std::string>{"mario rossi", "anna", "mario rossi"});
  EXPECT_EQ(s.size(), 2u);
  s.add("anna");
  EXPECT_EQ(s.size(), 2u);
  s.add("Anna");
  s.add("anna ");
  EXPECT_EQ(s.size(), 4u);  // case and spacing make distinct texts
  EXPECT_TRUE(s.contains("mario rossi"));
  EXPECT_TRUE(s.contains(std::string("Anna")));
  EXPECT_FALSE(s.contains("Mario Rossi"));
  std::multiset<std::string> seen;
  for (std::string_view text : s) seen.emplace(text);
  EXPECT_EQ(seen, (std::multiset<std::string>{"mario rossi", "anna", "Anna", "anna "}));
}

TEST(SecretValueSetTest, OnlyTextsAreMembers) {
  // A Raw matches just when it holds a string: the number 1 and the boolean true are not found,
  // though "1" and "true" are in the set.
  SecretValueSet s{"1", "true", ""};
  EXPECT_TRUE(s.contains(Raw(std::string("1"))));
  EXPECT_TRUE(s.contains(Raw(std::string(""))));
  EXPECT_FALSE(s.contains(Raw(std::int64_t{1})));
  EXPECT_FALSE(s.contains(Raw(1.0)));
  EXPECT_FALSE(s.contains(Raw(true)));
  EXPECT_FALSE(s.contains(Raw(std::monostate{})));
}

TEST(SecretValueSetTest, WipeEmptiesAndSetStaysUsable) {
  SecretValueSet s{"a", "b", "c"};
  EXPECT_EQ(to_string(s), "SecretValueSet(<3 redacted>)");
  s.wipe();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_FALSE(s.contains("a"));
  EXPECT_EQ(to_string(s), "SecretValueSet(<0 redacted>)");
  s.add("a");
  EXPECT_EQ(s.size(), 1u);
  SecretValueSet empty;
  empty.wipe();
  EXPECT_TRUE(empty.empty());
}

TEST(SecretValueSetTest, PrintedFormShowsOnlyTheCount) {
  SecretValueSet s{"<b>Anna</b>", "O'Neil \"Jr\"", "line\nbreak"};
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "SecretValueSet(<3 redacted>)");
  EXPECT_EQ(to_string(s), os.str());
}

TEST(SecretValueSetTest, MoveTransfersElements) {
  SecretValueSet a{"x", "y"};
  SecretValueSet b(std::move(a));
  EXPECT_EQ(b.size(), 2u);
  SecretValueSet c{"z"};
  // The assignment replaces what c held: "z" is gone, not merged with "x" and "y".
  c = std::move(b);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_TRUE(c.contains("x"));
  EXPECT_FALSE(c.contains("z"));
}

TEST(SecretValueSetTest, AManyElementSetFindsEachAndNothingElseAsItGrowsAndMoves) {
  // Enough texts for the set's filter to be made again several times.
  const auto text = [](const char* stem, int i) { return stem + std::to_string(i); };
  SecretValueSet set;
  for (int i = 0; i < 5000; ++i) {
    set.add(text("Mario Rossi ", i));
    // Looks at i = 0, 997, 1994 and so on, each time at every seventh text so far, to catch texts
    // lost while the set grows.
    if (i % 997 == 0) {
      for (int j = 0; j <= i; j += 7) ASSERT_TRUE(set.contains(text("Mario Rossi ", j))) << i;
    }
  }
  const auto finds_just_its_own = [&](const SecretValueSet& s) {
    for (int i = 0; i < 5000; ++i) {
      if (!s.contains(text("Mario Rossi ", i))) return false;
      // This text is one letter away from a held one, so a near miss must not count as found.
      if (s.contains(text("Maria Rossi ", i))) return false;
    }
    return true;
  };
  EXPECT_TRUE(finds_just_its_own(set));
  SecretValueSet moved(std::move(set));
  EXPECT_TRUE(finds_just_its_own(moved));
  SecretValueSet assigned{"other"};
  assigned = std::move(moved);
  EXPECT_TRUE(finds_just_its_own(assigned));
  EXPECT_FALSE(assigned.contains("other"));
  // A set moved from, and a wiped one, take texts again.
  moved.add("again");
  EXPECT_TRUE(moved.contains("again"));
  assigned.wipe();
  EXPECT_FALSE(assigned.contains(text("Mario Rossi ", 1)));
  assigned.add("after");
  EXPECT_TRUE(assigned.contains("after"));
}

TEST(SecretValueSetTest, TextsAddedTogetherAreFoundAsIfAddedOneByOne) {
  const auto text = [](const char* stem, int i) { return stem + std::to_string(i); };
  SecretValueSet set;
  for (int i = 0; i < 100; ++i) set.add(text("Mario Rossi ", i));
  const auto version = set.version();

  // Texts the set holds already, and none at all, change nothing.
  const std::vector<std::string> held = {text("Mario Rossi ", 3), text("Mario Rossi ", 99)};
  set.add_all(std::vector<std::string_view>(held.begin(), held.end()));
  set.add_all({});
  EXPECT_EQ(set.size(), 100u);
  // The version stays the same when an add brings nothing new, and differs once it does.
  EXPECT_EQ(set.version(), version);

  // A few new ones, one twice, beside one held: the filter already has room.
  const std::vector<std::string_view> few = {"Anna Bianchi", "anna bianchi", "Anna Bianchi",
                                             "Mario Rossi 7"};
  set.add_all(few);
  // 100 held plus two new: the repeated text counts once, and "Mario Rossi 7" is already in.
  EXPECT_EQ(set.size(), 102u);
  EXPECT_NE(set.version(), version);
  EXPECT_TRUE(set.contains("Anna Bianchi"));
  EXPECT_TRUE(set.contains("anna bianchi"));
  EXPECT_FALSE(set.contains("Anna  Bianchi"));

  // Many more than the filter was made for.
  std::vector<std::string> many;
  // 4000 new texts on top of 102 give 4102. The earlier ones are asked for again below, since they
  // have to survive the growth.
  for (int i = 0; i < 4000; ++i) many.push_back(text("Luca Verdi ", i));
  set.add_all(std::vector<std::string_view>(many.begin(), many.end()));
  EXPECT_EQ(set.size(), 4102u);
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(set.contains(text("Luca Verdi ", i))) << i;
    ASSERT_FALSE(set.contains(text("Luca Verde ", i))) << i;
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(set.contains(text("Mario Rossi ", i))) << i;
  EXPECT_TRUE(set.contains("Anna Bianchi"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
