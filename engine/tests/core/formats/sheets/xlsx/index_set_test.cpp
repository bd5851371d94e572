// Shared-string index sets: exactly the indexes inserted, ascending, whether
// they fall in the bits or beyond them, however the sets were grown.
#include "morva/core/formats/sheets/xlsx/index_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

std::vector<std::int64_t> listed(const IndexSet& set) {
  std::vector<std::int64_t> out;
  set.each([&out](std::int64_t i) { out.push_back(i); });
  return out;
}

TEST(IndexSet, HoldsExactlyTheIndexesInsertedAscending) {
  const IndexSet none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0U);
  EXPECT_FALSE(none.contains(0));

  struct Case {
    std::size_t count;
    std::int64_t low;
    std::int64_t high;
  };
  // Dense and sparse tables, indexes beyond the bits, negative ones (a
  // damaged cell's), and all of them mixed.
  const Case cases[] = {
      {1, 0, 3},
      {5000, 0, 3},
      {300000, 0, 200000},
      {2000, IndexSet::BIT_LIMIT - 100, IndexSet::BIT_LIMIT + 100},
      {2000, INT64_MIN, INT64_MAX},
      {2000, -5, 5},
  };
  for (const Case& c : cases) {
    std::mt19937_64 draw(c.count);
    std::uniform_int_distribution<std::int64_t> index(c.low, c.high);
    IndexSet got;
    std::set<std::int64_t> expected;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::int64_t v = index(draw);
      got.insert(v);
      expected.insert(v);
    }
    EXPECT_EQ(listed(got), std::vector<std::int64_t>(expected.begin(), expected.end()))
        << c.count << " " << c.low;
    EXPECT_EQ(got.size(), expected.size());
    for (const std::int64_t probe : {c.low, c.high, c.low / 2 + c.high / 2, std::int64_t{0}}) {
      EXPECT_EQ(got.contains(probe), expected.contains(probe)) << probe;
    }
  }
}

TEST(IndexSet, MergesAndComparesByTheirIndexesAlone) {
  IndexSet small{1, 2};
  const IndexSet wide{2, 100000, -1, IndexSet::BIT_LIMIT};
  small.merge(wide);
  EXPECT_EQ(listed(small), (std::vector<std::int64_t>{-1, 1, 2, 100000, IndexSet::BIT_LIMIT}));

  // A set grown wide and emptied of its high bits equals a narrow one.
  IndexSet grown(std::vector<std::uint64_t>(5000, 0), {});
  grown.insert(3);
  EXPECT_EQ(grown, (IndexSet{3}));
  EXPECT_NE(grown, (IndexSet{3, 4}));
  EXPECT_NE(grown, (IndexSet{3, -4}));
}

TEST(IndexSet, TakesAMessagesIndexesWhereTheyBelong) {
  // An index that a message lists beyond the bits but that fits in them is
  // one of the bits: the set is the same as the one built by inserting.
  const IndexSet given(std::vector<std::uint64_t>{0b1010}, {7, -2, IndexSet::BIT_LIMIT + 1});
  EXPECT_EQ(given, (IndexSet{1, 3, 7, -2, IndexSet::BIT_LIMIT + 1}));
  EXPECT_EQ(given.beyond(), (std::set<std::int64_t>{-2, IndexSet::BIT_LIMIT + 1}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
