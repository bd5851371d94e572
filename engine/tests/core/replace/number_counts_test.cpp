// The zones' number counts: each number one entry through every growth of
// the table, -0.0 and 0.0 one number, and nothing left after clear.
#include "morva/core/replace/number_counts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

TEST(NumberCountsTest, EachNumberKeepsItsOwnCountsThroughEveryGrowth) {
  NumberCounts table;
  std::map<double, NumberCounts::Counts> expected;
  // Numbers that differ in their low bits only, in their high bits only, and
  // the extremes: neighbours in memory must not share a slot.
  for (int i = 0; i < 20'000; ++i) {
    for (const double x :
         {i * 0.01, static_cast<double>(i) * 1e6, std::ldexp(1.0, i % 2000 - 1000)}) {
      ++table.at(x)[0];
      ++expected[x][0];
      if (i % 3 == 0) {
        ++(*table.find(x))[1];
        ++expected[x][1];
      }
    }
  }
  for (const double x :
       {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity()}) {
    ++table.at(x)[0];
    ++expected[x][0];
  }
  EXPECT_EQ(table.size(), expected.size());
  std::map<double, NumberCounts::Counts> seen;
  table.each([&seen](double x, const NumberCounts::Counts& c) {
    EXPECT_TRUE(seen.emplace(x, c).second) << x;
  });
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(table.contains(0.005));
  EXPECT_EQ(table.find(-3.5), nullptr);
}

TEST(NumberCountsTest, NegativeZeroIsZeroAndClearEmptiesTheTable) {
  NumberCounts table;
  EXPECT_FALSE(table.contains(0.0));
  EXPECT_EQ(table.find(0.0), nullptr) << "an empty table finds nothing";
  ++table.at(-0.0)[0];
  ++table.at(0.0)[0];
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.contains(-0.0));
  EXPECT_EQ((*table.find(0.0))[0], 2u);
  table.each([](double x, const NumberCounts::Counts&) { EXPECT_FALSE(std::signbit(x)); });

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.contains(0.0));
  int visited = 0;
  table.each([&visited](double, const NumberCounts::Counts&) { ++visited; });
  EXPECT_EQ(visited, 0);
  ++table.at(7.0)[1];
  EXPECT_EQ((*table.find(7.0))[1], 1u) << "usable again after clear";
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace
