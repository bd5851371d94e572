// Shared-string index sets: the distinct indexes, ascending, however many
// times each came and wherever the compactions fell.
#include "morva/core/formats/sheets/xlsx/index_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

TEST(IndexSet, GivesTheDistinctIndexesAscending) {
  IndexSet none;
  EXPECT_TRUE(none.sorted().empty());

  for (const std::size_t count : {std::size_t{1}, std::size_t{5000}, std::size_t{300000}}) {
    for (const std::int64_t spread : {std::int64_t{3}, std::int64_t{200000}, INT64_MAX}) {
      std::mt19937_64 draw(count * 7 + static_cast<std::size_t>(spread % 1000));
      std::uniform_int_distribution<std::int64_t> index(0, spread);
      IndexSet got;
      std::set<std::int64_t> expected;
      for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t v = index(draw);
        got.insert(v);
        expected.insert(v);
        if (i == count / 2) {
          // Reading half way through leaves the set whole for what follows.
          const std::vector<std::int64_t>& half = got.sorted();
          EXPECT_EQ(half.size(), expected.size());
        }
      }
      const std::vector<std::int64_t>& all = got.sorted();
      EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()), expected);
      EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
      EXPECT_EQ(all.size(), expected.size()) << count << " " << spread;
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
