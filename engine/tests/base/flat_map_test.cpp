#include "morva/base/flat_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace morva::base {
namespace MORVA_TEST_FILE {

using Map = FlatSecretMap<std::optional<SecretString>>;

SecretString secret(std::string_view text) {
  return SecretString(text);
}

TEST(FlatSecretMap, AKeyKeepsItsFirstValueAndIsFoundByAnySpellingOfItsBytes) {
  Map map;
  EXPECT_EQ(map.find(std::string_view("rossi")), map.end());
  EXPECT_TRUE(map.try_emplace(secret("rossi"), secret("Bianchi")).second);
  SecretString second = secret("Verdi");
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
  EXPECT_FALSE(map.contains(std::string_view("Rossi")));
  EXPECT_FALSE(map.contains(std::string_view("rossi ")));
  // A key given as a view is copied only when it is new.
  EXPECT_FALSE(map.try_emplace(std::string_view(other_buffer), secret("x")).second);
  EXPECT_TRUE(map.try_emplace(std::string_view(""), secret("empty")).second);
  EXPECT_EQ(map.find(std::string_view(""))->second, secret("empty"));
  EXPECT_EQ(map.size(), 2u);
  // A key made by its maker: called for a new key only.
  int made = 0;
  const auto make = [&made] {
    ++made;
    return secret("verdi");
  };
  EXPECT_TRUE(map.emplace_with(std::string_view("verdi"), make, secret("Neri")).second);
  const auto [held, fresh] = map.emplace_with(std::string_view("verdi"), make, secret("Gialli"));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(held->second, secret("Neri"));
  EXPECT_EQ(made, 1);
}

// Many times the first table's size, with keys that share long prefixes,
// grown step by step or reserved at once: every key found with its value,
// no other text found, and a walk meets the keys in the order they came.
TEST(FlatSecretMap, ManyKeysAreAllFoundAndWalkedInTheirOrder) {
  for (const bool reserved : {false, true}) {
    Map map;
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
    EXPECT_FALSE(map.contains(std::string_view("customer_")));
    EXPECT_FALSE(map.contains(std::string_view("customer_100000")));
    int at = 0;
    for (const auto& [key, value] : map) {
      EXPECT_EQ(key, secret("customer_" + std::to_string(at * 7919 % kKeys)));
      ++at;
    }
    EXPECT_EQ(at, kKeys);

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains(std::string_view("customer_1")));
    EXPECT_TRUE(map.try_emplace(secret("customer_1"), secret("again")).second);
    EXPECT_EQ(map.find(std::string_view("customer_1"))->second, secret("again"));
  }
}

// Keys erased in a random order, the first and the last entry among them,
// with new keys added between: every key left is found with its own value,
// no erased key is found, and an erased key can come back.
TEST(FlatSecretMap, ErasedKeysAreGoneAndTheOthersStayFound) {
  FlatSecretMap<int> map;
  std::set<int> live;
  std::mt19937 random(7);
  const auto name = [](int i) { return "k" + std::to_string(i); };
  int made = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3000; ++i, ++made) {
      ASSERT_TRUE(map.try_emplace(secret(name(made)), made).second);
      live.insert(made);
    }
    std::vector<int> order(live.begin(), live.end());
    std::shuffle(order.begin(), order.end(), random);
    order.resize(order.size() / 2);
    for (const int gone : order) {
      map.erase(map.find(name(gone)));
      live.erase(gone);
    }
    const int first = map.begin()->second;
    map.erase(map.begin());
    live.erase(first);
    std::set<int> walked;
    for (const auto& [key, value] : map) {
      EXPECT_EQ(key, secret(name(value)));
      walked.insert(value);
    }
    ASSERT_EQ(walked, live);
  }
  for (int i = 0; i < made; ++i) {
    const auto found = map.find(name(i));
    if (live.contains(i)) {
      ASSERT_NE(found, map.end()) << i;
      EXPECT_EQ(found->second, i);
    } else {
      EXPECT_EQ(found, map.end()) << i;
    }
  }
  const int last = (map.end() - 1)->second;
  map.erase(map.end() - 1);
  EXPECT_FALSE(map.contains(name(last)));
  live.erase(last);
  const int back = *live.begin();
  map.erase(map.find(name(back)));
  EXPECT_FALSE(map.contains(name(back)));
  EXPECT_TRUE(map.try_emplace(secret(name(back)), -back).second);
  EXPECT_EQ(map.find(name(back))->second, -back);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
