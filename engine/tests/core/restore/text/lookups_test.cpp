/*
 * Checks how a number shown with few decimals is matched to a table key: exactly first, then among
 * the keys rounded to the decimals shown. A NumberLookups object keeps rounded indexes between
 * calls while the caller owns the tables, so the tests call clear() before asking the same
 * direction about a changed or different table. The could_derive cases run apart from this, on
 * tables with and without a fraction among their keys.
 */
#include "morva/core/restore/text/lookups.hpp"

#include <gtest/gtest.h>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

NumberTable table_of(std::initializer_list<std::pair<double, double>> pairs) {
  NumberTable table;
  for (const auto& [key, value] : pairs) table.put(key, value);
  return table;
}

TEST(NumberLookup, ExactThenRoundedToTheDecimalsShown) {
  const NumberTable empty;
  EXPECT_EQ(NumberLookups().number(empty, Direction::BACK, 12.4, 1).hit, Hit::MISSING);

  NumberLookups lookups;
  NumberTable table = table_of({{12.43, 99.5}});
  auto found = lookups.number(table, Direction::BACK, 12.4, 1);
  EXPECT_EQ(found.hit, Hit::FOUND);
  EXPECT_EQ(found.value, 99.5);
  // At two decimals 12.43 stays 12.43, which is not 12.40, so the key that matched at one decimal
  // is missed.
  EXPECT_EQ(lookups.number(table, Direction::BACK, 12.4, 2).hit, Hit::MISSING);
  EXPECT_EQ(lookups.number(table, Direction::BACK, 12.43, 0).value, 99.5);  // exact first

  // Another key that shows as 12.4 with a different counterpart: the index is
  // built again after the change.
  table.put(12.36, 7.0);
  lookups.clear();
  EXPECT_EQ(lookups.number(table, Direction::BACK, 12.4, 1).hit, Hit::AMBIGUOUS);
  // The same counterpart under both keys is no ambiguity.
  lookups.clear();
  NumberTable agree = table_of({{12.43, 5.0}, {12.36, 5.0}});
  EXPECT_EQ(lookups.number(agree, Direction::BACK, 12.4, 1).value, 5.0);
}

TEST(NumberLookup, AnAmbiguousKeyStaysAmbiguousExactlyAndRounded) {
  NumberLookups lookups;
  NumberTable table = table_of({{12.43, 1.0}});
  // A second value makes the key itself ambiguous, and this carries over to 12.4 although just one
  // key rounds to it.
  table.put(12.43, 2.0);
  EXPECT_EQ(lookups.number(table, Direction::BACK, 12.43, 2).hit, Hit::AMBIGUOUS);
  EXPECT_EQ(lookups.number(table, Direction::BACK, 12.4, 1).hit, Hit::AMBIGUOUS);
}

TEST(NumberLookup, CachesAreKeptPerDirection) {
  NumberLookups lookups;
  const NumberTable back = table_of({{12.43, 1.0}});
  const NumberTable forward = table_of({{12.44, 2.0}});
  EXPECT_EQ(lookups.number(back, Direction::BACK, 12.4, 1).value, 1.0);
  // Both 12.43 and 12.44 round to 12.4, so an index shared by the directions would answer 1.0
  // here.
  EXPECT_EQ(lookups.number(forward, Direction::FORWARD, 12.4, 1).value, 2.0);
  EXPECT_EQ(lookups.number(back, Direction::BACK, 12.4, 1).value, 1.0);
}

TEST(NumberLookup, ManyDifferentDecimalCountsKeepFindingWhileTheCacheStaysBounded) {
  NumberLookups lookups;
  const NumberTable table = table_of({{1.0, 3.0}});
  // The number lies 1e-10 above the key 1.0: rounded to 9 decimals or fewer it equals the key,
  // from 10 on it does not.
  for (int decimals = 0; decimals < 3 * static_cast<int>(NumberLookups::MAX_ROUNDED); ++decimals) {
    EXPECT_EQ(lookups.number(table, Direction::BACK, 1.0000000001, decimals).hit,
              decimals < 10 ? Hit::FOUND : Hit::MISSING)
        << decimals;
  }
}

struct DeriveCase {
  double x;
  bool percent;
  bool expected;
};

TEST(CouldDerive, SmallNumbersAreRealValuesPercentagesFollowStoredFractions) {
  NumberLookups lookups;
  const NumberTable empty;
  const NumberTable zero = table_of({{0.0, 1.0}});
  for (double x : {0.0, 5.0, 1e9}) {
    EXPECT_FALSE(lookups.could_derive(empty, Direction::BACK, x, false));
    EXPECT_FALSE(lookups.could_derive(zero, Direction::FORWARD, x, true));
  }

  const NumberTable amounts = table_of({{1000, 1.0}, {2500, 2.0}});
  const NumberTable with_fraction = table_of({{1000, 1.0}, {2500, 2.0}, {0.15, 0.12}});
  // Against a smallest amount of 1000, 400 is refused while 500 and 600 pass, and -600 passes by
  // its magnitude. The percentage fails because no key is a fraction.
  const std::vector<DeriveCase> cases = {
      {400, false, false}, {500, false, true}, {600, false, true},
      {-600, false, true}, {12, true, false},
  };
  for (const auto& c : cases) {
    NumberLookups fresh;
    EXPECT_EQ(fresh.could_derive(amounts, Direction::BACK, c.x, c.percent), c.expected) << c.x;
  }
  // The one stored fraction, 0.15, is enough for a percentage of any of these sizes.
  for (double x : {0.001, 12.0, 400.0}) {
    NumberLookups fresh;
    EXPECT_TRUE(fresh.could_derive(with_fraction, Direction::BACK, x, true)) << x;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
