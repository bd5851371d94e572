#include "morva/core/restore/key/pair_tags.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

replace::PairTag tag_of(std::uint64_t value) {
  replace::PairTag tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return tag;
}

// Random tags as digests give them, tags that differ in one byte only, and
// the tag of zero bytes, many times the first table's size.
std::vector<replace::PairTag> many_tags() {
  std::mt19937_64 random(7);
  std::vector<replace::PairTag> tags{tag_of(0)};
  for (int i = 0; i < 50'000; ++i) tags.push_back(tag_of(random() | 1));
  for (std::uint64_t i = 1; i <= 255; ++i) tags.push_back(tag_of(i << 56));
  return tags;
}

TEST(PairTags, EachTagIsNewOnceThenMetAgain) {
  const std::vector<replace::PairTag> tags = many_tags();
  PairTags set;
  for (const auto& tag : tags) ASSERT_FALSE(set.contains(tag));
  for (const auto& tag : tags) ASSERT_TRUE(set.insert(tag));
  EXPECT_EQ(set.size(), tags.size());
  for (const auto& tag : tags) ASSERT_FALSE(set.insert(tag));
  for (const auto& tag : tags) ASSERT_TRUE(set.contains(tag));
  EXPECT_EQ(set.size(), tags.size());
  EXPECT_FALSE(set.contains(tag_of(2)));
}

TEST(PairTags, IteratesOverEachTagOnceWhateverItsPlace) {
  const std::vector<replace::PairTag> tags = many_tags();
  const PairTags set(tags.begin(), tags.end());
  std::set<replace::PairTag> seen;
  for (const replace::PairTag& tag : set) EXPECT_TRUE(seen.insert(tag).second);
  EXPECT_EQ(seen, std::set<replace::PairTag>(tags.begin(), tags.end()));
  EXPECT_EQ(PairTags().begin(), PairTags().end());
  const PairTags zero_only{tag_of(0)};
  EXPECT_EQ(std::vector<replace::PairTag>(zero_only.begin(), zero_only.end()),
            std::vector<replace::PairTag>{tag_of(0)});
}

// Dropping tags leaves every other one found, whatever run of the array it
// shared with them; sets compare by their tags, not their arrays.
TEST(PairTags, ErasedTagsAreGoneAndTheOthersStay) {
  const std::vector<replace::PairTag> tags = many_tags();
  PairTags set(tags.begin(), tags.end());
  PairTags kept;
  kept.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i % 3 == 0) {
      EXPECT_EQ(set.erase(tags[i]), 1u);
      EXPECT_EQ(set.erase(tags[i]), 0u);
    } else {
      kept.insert(tags[i]);
    }
  }
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(set.contains(tags[i]), i % 3 != 0);
  EXPECT_EQ(set, kept);
  kept.insert(tags[0]);
  EXPECT_FALSE(set == kept);
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(tags[1]));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
