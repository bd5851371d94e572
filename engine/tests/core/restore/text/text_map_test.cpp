#include "morva/core/restore/text/text_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

base::SecretString secret(std::string_view text) {
  return base::SecretString(text);
}

TEST(TextMap, AKeyKeepsItsFirstValueAndIsFoundByAnySpellingOfItsBytes) {
  TextMap map;
  EXPECT_EQ(map.find("rossi"), map.end());
  EXPECT_TRUE(map.try_emplace(secret("rossi"), secret("Bianchi")).second);
  base::SecretString second = secret("Verdi");
  const auto [again, added] = map.try_emplace(secret("rossi"), std::move(second));
  EXPECT_FALSE(added);
  EXPECT_EQ(again->second, secret("Bianchi"));
  // A key met again takes nothing from the value it was given.
  EXPECT_EQ(second, secret("Verdi"));
  again->second.reset();
  const std::string other_buffer = "rossi";
  ASSERT_NE(map.find(other_buffer), map.end());
  EXPECT_FALSE(map.find(other_buffer)->second.has_value());
  // Keys are bytes: another case or a longer text is another key.
  EXPECT_EQ(map.find("Rossi"), map.end());
  EXPECT_EQ(map.find("rossi "), map.end());
  EXPECT_TRUE(map.try_emplace(secret(""), secret("empty")).second);
  EXPECT_EQ(map.find("")->second, secret("empty"));
  EXPECT_EQ(map.size(), 2u);
}

// Many times the first table's size, with keys that share long prefixes,
// grown step by step or reserved at once: every key found with its value,
// no other text found, and a walk meets the keys in the order they came.
TEST(TextMap, ManyKeysAreAllFoundAndWalkedInTheirOrder) {
  for (const bool reserved : {false, true}) {
    TextMap map;
    constexpr int kKeys = 100'000;
    if (reserved) map.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "customer_" + std::to_string(i * 7919 % kKeys);
      EXPECT_TRUE(map.try_emplace(secret(key), secret("fake " + key)).second);
    }
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "customer_" + std::to_string(i);
      const auto found = map.find(key);
      ASSERT_NE(found, map.end()) << key;
      EXPECT_EQ(found->second, secret("fake " + key));
    }
    EXPECT_EQ(map.find("customer_"), map.end());
    EXPECT_EQ(map.find("customer_100000"), map.end());
    int at = 0;
    for (const auto& [key, value] : map) {
      EXPECT_EQ(key, secret("customer_" + std::to_string(at * 7919 % kKeys)));
      ++at;
    }
    EXPECT_EQ(at, kKeys);

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("customer_1"), map.end());
    EXPECT_TRUE(map.try_emplace(secret("customer_1"), secret("again")).second);
    EXPECT_EQ(map.find("customer_1")->second, secret("again"));
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
