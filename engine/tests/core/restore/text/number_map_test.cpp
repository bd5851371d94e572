/*
 * Exercises a map from double to an optional double, first on a few keys and then on a large mixed
 * set compared with a std::set. The small test fixes what a repeated insert does and how zeroes
 * are treated; the large one checks lookup, iteration and reuse after clear().
 */
#include "morva/core/restore/text/number_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

TEST(NumberMap, AKeyKeepsItsFirstValueAndZeroesAreOneKey) {
  NumberMap map;
  EXPECT_EQ(map.find(1.5), map.end());
  EXPECT_TRUE(map.try_emplace(1.5, 10.0).second);
  const auto [again, added] = map.try_emplace(1.5, 20.0);
  EXPECT_FALSE(added);
  EXPECT_EQ(again->second, 10.0);
  // The iterator reaches the stored entry: emptying its value leaves the key in place, so find
  // still succeeds.
  again->second.reset();
  EXPECT_FALSE(map.find(1.5)->second.has_value());

  EXPECT_TRUE(map.try_emplace(-0.0, 3.0).second);
  EXPECT_FALSE(map.try_emplace(0.0, 4.0).second);
  EXPECT_EQ(map.find(0.0)->second, 3.0);
  EXPECT_EQ(map.size(), 2u);
}

// Keys close together, far apart, negative and tiny, many times the first
// table's size: every one found with its value, no other key found, and a
// walk meets each once.
TEST(NumberMap, ManyKeysAreAllFoundAfterGrowing) {
  NumberMap map;
  std::set<double> keys;
  for (int i = 0; i < 100'000; ++i) {
    // The powers of two run from -998 to 998, so even the doubled values stay finite and exact.
    const double key = i % 4 == 0   ? i * 0.01
                       : i % 4 == 1 ? -static_cast<double>(i)
                       : i % 4 == 2 ? std::ldexp(1.0, i % 2000 - 1000) * (i + 1)
                                    : 1e6 + i * 0.5;
    if (keys.insert(key).second) {
      EXPECT_TRUE(map.try_emplace(key, key * 2).second);
    }
  }
  ASSERT_EQ(map.size(), keys.size());
  for (const double key : keys) {
    const auto found = map.find(key);
    ASSERT_NE(found, map.end()) << key;
    EXPECT_EQ(found->second, key * 2);
  }
  EXPECT_EQ(map.find(0.005), map.end());
  EXPECT_EQ(map.find(-1.0e300), map.end());
  std::set<double> walked;
  // A failed insert would reveal a key met twice; comparing the sets afterwards reveals one left
  // out.
  for (const auto& [key, value] : map) EXPECT_TRUE(walked.insert(key).second);
  EXPECT_EQ(walked, keys);

  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(*keys.begin()), map.end());
  EXPECT_TRUE(map.try_emplace(7.0, 8.0).second);
  EXPECT_EQ(map.find(7.0)->second, 8.0);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
