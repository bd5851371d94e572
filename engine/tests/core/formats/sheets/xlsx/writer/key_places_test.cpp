#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

CacheKey key(std::string target, std::int64_t col, CellType type, std::int64_t style,
             std::optional<std::string> body) {
  CacheKey k{std::move(target), col, type, style, std::nullopt};
  if (body) k.body.emplace(body->data(), body->size());
  return k;
}

// The list the index looks into, grown as the callers grow theirs: a key is
// appended only once add has recorded its place.
struct Listed {
  std::vector<CacheKey> keys;
  KeyPlaces places;

  std::function<CacheKeyRef(std::uint32_t)> at() const {
    return [this](std::uint32_t place) { return CacheKeyRef(keys.at(place)); };
  }
  std::uint32_t add(const CacheKey& k) {
    const auto place = static_cast<std::uint32_t>(keys.size());
    const std::uint32_t got = places.add(CacheKeyRef(k), place, at());
    if (got == place) keys.push_back(k);
    return got;
  }
  std::uint32_t find(const CacheKey& k) const { return places.find(CacheKeyRef(k), at()); }
};

TEST(KeyPlacesTest, EveryKeyKeepsItsPlaceThroughGrowth) {
  // Keys that differ in one field only, many enough for many growths and long
  // probe runs.
  Listed list;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i % 1000);
    CacheKey k = i < 1000   ? key("z1", 3, CellType::SHARED_STRING, 0, "<v>" + n + "</v>")
                 : i < 2000 ? key("z1", 3 + i, CellType::SHARED_STRING, 0, "<v>1</v>")
                            : key("z" + n, 3, CellType::NUMBER, i, std::nullopt);
    ASSERT_EQ(list.add(k), static_cast<std::uint32_t>(i));
  }
  for (std::uint32_t i = 0; i < list.keys.size(); ++i) EXPECT_EQ(list.find(list.keys[i]), i) << i;
  // A field away from a key of the list is another key.
  const struct {
    const char* name;
    CacheKey absent;
  } absent[] = {
      {"body", key("z1", 3, CellType::SHARED_STRING, 0, "<v>1000</v>")},
      {"no body", key("z1", 3, CellType::SHARED_STRING, 0, std::nullopt)},
      {"type", key("z1", 3, CellType::INLINE_STRING, 0, "<v>1</v>")},
      {"style", key("z1", 3, CellType::SHARED_STRING, 1, "<v>1</v>")},
      {"target", key("z2", 3, CellType::SHARED_STRING, 0, "<v>1</v>")},
      {"column", key("z1", 2, CellType::SHARED_STRING, 0, "<v>1</v>")},
  };
  for (const auto& c : absent) EXPECT_EQ(list.find(c.absent), KeyPlaces::NONE) << c.name;
}

TEST(KeyPlacesTest, KeysOfOneHashHalfStayApart) {
  // Among this many keys some pairs share the half of their hash a slot
  // keeps (about ten pairs are expected), and with it their first slot: only
  // the keys themselves tell them apart.
  Listed list;
  constexpr int kKeys = 300000;
  list.keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(
        list.add(key("z1", 3, CellType::SHARED_STRING, 0, "<v>" + std::to_string(i) + "</v>")),
        static_cast<std::uint32_t>(i));
  }
  for (std::uint32_t i = 0; i < list.keys.size(); ++i) ASSERT_EQ(list.find(list.keys[i]), i) << i;
}

TEST(KeyPlacesTest, AnEqualKeyGetsThePlaceOfTheFirst) {
  Listed list;
  EXPECT_EQ(list.add(key("z1", 1, CellType::NUMBER, 0, "<v>5</v>")), 0u);
  EXPECT_EQ(list.add(key("z1", 1, CellType::NUMBER, 0, "<v>6</v>")), 1u);
  EXPECT_EQ(list.add(key("z1", 1, CellType::NUMBER, 0, "<v>5</v>")), 0u);
  EXPECT_EQ(list.keys.size(), 2u);
}

TEST(KeyPlacesTest, AnEmptyIndexFindsNothingAndNoneIsNoPlace) {
  Listed list;
  const CacheKey k = key("z1", 1, CellType::NUMBER, 0, "<v>5</v>");
  EXPECT_EQ(list.find(k), KeyPlaces::NONE);
  EXPECT_THROW(list.places.add(CacheKeyRef(k), KeyPlaces::NONE, list.at()), MorvaError);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
