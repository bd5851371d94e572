/*
 * Checks that an index built over a decision table gives back the row number of each stored key,
 * and NONE for a key the table lacks. The table is filled first and the index made from it
 * afterwards. Lookups go by a CacheKeyRef, either one the table hands out or one made over a
 * separate CacheKey. Among rows with equal keys the lowest row number wins.
 */
#include "morva/core/formats/sheets/xlsx/writer/decision_index.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morva::core::formats::sheets::xlsx {
namespace {

CacheKey key(std::string target, std::int64_t col, CellType type, std::int64_t style,
             std::optional<std::string> body) {
  CacheKey k{std::move(target), col, type, style, std::nullopt};
  // Without a body the field stays nullopt, so a cell with no body and one with an empty body are
  // different keys.
  if (body) k.body.emplace(body->data(), body->size());
  return k;
}

TEST(DecisionIndexTest, FindsEveryKeyAtItsPlace) {
  // Keys that differ in one field only, many enough for long probe runs.
  DecisionTable table;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i % 1000);
    switch (i / 1000) {
      case 0:
        table.add(key("z1", 3, CellType::SHARED_STRING, 0, "<v>" + n + "</v>"), WireDecision{});
        break;
      case 1:
        table.add(key("z1", 3 + i, CellType::SHARED_STRING, 0, "<v>1</v>"), WireDecision{});
        break;
      default:
        table.add(key("z" + n, 3, CellType::NUMBER, i, std::nullopt), WireDecision{});
    }
  }
  const DecisionIndex index(table);
  // This holds only because all 3000 keys differ: rows 0..999 by body, 1000..1999 by column
  // (1003..2002), 2000..2999 by target and style. A duplicate would be found at its first row
  // instead.
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(index.find(table.key(i)), i) << i;
  }
  // A field away from a key of the table is another key.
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
  for (const auto& c : absent)
    EXPECT_EQ(index.find(CacheKeyRef(c.absent)), DecisionIndex::NONE) << c.name;
}

TEST(DecisionIndexTest, OfEqualKeysTheFirstCounts) {
  DecisionTable table;
  table.add(key("z1", 1, CellType::NUMBER, 0, "<v>5</v>"), WireDecision{});
  table.add(key("z1", 1, CellType::NUMBER, 0, "<v>6</v>"), WireDecision{});
  // Repeats row 0 with another key in between, so looking up row 2 has to give 0.
  table.add(key("z1", 1, CellType::NUMBER, 0, "<v>5</v>"), WireDecision{});
  const DecisionIndex index(table);
  EXPECT_EQ(index.find(table.key(2)), 0u);
  EXPECT_EQ(index.find(table.key(1)), 1u);
}

TEST(DecisionIndexTest, AnEmptyTableFindsNothing) {
  const DecisionTable table;
  const DecisionIndex index(table);
  EXPECT_EQ(index.find(CacheKeyRef(key("z1", 1, CellType::NUMBER, 0, "<v>5</v>"))),
            DecisionIndex::NONE);
}

}  // namespace
}  // namespace morva::core::formats::sheets::xlsx
