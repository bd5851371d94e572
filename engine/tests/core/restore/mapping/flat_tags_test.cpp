#include "morva/core/restore/mapping/flat_tags.hpp"

#include <gtest/gtest.h>

#include <random>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

replace::PairTag tag_of(std::uint64_t value) {
  replace::PairTag tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return tag;
}

// Random tags as digests give them, tags that differ in one byte only, and
// the tag of zero bytes, many times the first table's size: each is new
// once, then met again.
TEST(FlatTags, EachTagIsNewOnceThenMetAgain) {
  std::mt19937_64 random(7);
  std::vector<replace::PairTag> tags{tag_of(0)};
  for (int i = 0; i < 50'000; ++i) tags.push_back(tag_of(random() | 1));
  for (std::uint64_t i = 1; i <= 255; ++i) tags.push_back(tag_of(i << 56));
  FlatTags set;
  for (const auto& tag : tags) ASSERT_TRUE(set.insert(tag));
  EXPECT_EQ(set.size(), tags.size());
  for (const auto& tag : tags) ASSERT_FALSE(set.insert(tag));
  EXPECT_EQ(set.size(), tags.size());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
