/*
 * Tests the path from sampled rows to proposed targets. analyze_rows reads rows from a RowSample
 * and gives one ColumnAnalysis per column with data below the header; suggestions turns such
 * analyses into numbered targets with options. The first three tests vary the header row and the
 * row count passed in. The last one builds its analyses by hand, so its results depend only on the
 * profiles written there.
 */
#include "morva/core/formats/sheets/analysis/suggest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/formats/sheets/locators.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

Value text(const std::string& t) {
  return Value(t, ValueKind::UNKNOWN_TEXT);
}

// Hands out one row per call in the container's order, then nullopt. Rows and position sit in
// shared pointers, so the iterator outlives this function and copies of the callable advance one
// common position.
RowSample sample(Rows rows) {
  auto it = std::make_shared<Rows>(std::move(rows));
  auto at = std::make_shared<Rows::iterator>(it->begin());
  return RowSample([it, at]() -> std::optional<std::pair<std::int64_t, Row>> {
    if (*at == it->end()) return std::nullopt;
    auto out = **at;
    ++*at;
    return out;
  });
}

TEST(AnalyzeRowsTest, HeaderLabelsFirstAndLastRows) {
  Rows rows;
  // Column 3 has an empty header cell and column 5 has none, so both are labelled by letter.
  // Column 4 holds nothing and gives no analysis.
  rows[1] = {{1, text("Nome")}, {2, Value(std::int64_t{2024}, ValueKind::NUMBER)}, {3, Value()}};
  for (int r = 2; r <= 11; ++r) {
    rows[r] = {{1, text("Mario Rossi")}, {2, text("x")}, {3, text("y")}, {5, text("z")}};
  }
  const auto found = analyze_rows("s2", sample(rows), 5, std::nullopt, 1);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].label, "Nome");
  EXPECT_EQ(found[1].label, "2024");  // a header cell's text form
  EXPECT_EQ(found[2].label, "C");     // an empty stored text gives none
  EXPECT_EQ(found[3].label, "E");
  for (const ColumnAnalysis& a : found) {
    EXPECT_EQ(a.sheet_id, "s2");
    EXPECT_EQ(a.header_row, 1);
    EXPECT_EQ(a.first_row, 2);
    EXPECT_EQ(a.last_row, 11);  // the sample reaches past the inventory's count
  }
}

TEST(AnalyzeRowsTest, WithoutAHeaderRowTheSampleStartsTheData) {
  Rows rows;
  rows[4] = {{2, text("a")}};
  rows[9] = {{2, text("b")}};
  // The larger of the row count and the last sampled row sets last_row: here 100000 beats 9, while
  // in the test above 11 beats 5.
  const auto found = analyze_rows("s1", sample(rows), 100000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].header_row, 0);
  EXPECT_EQ(found[0].first_row, 4);
  EXPECT_EQ(found[0].last_row, 100000);
  EXPECT_EQ(found[0].label, "B");
}

TEST(AnalyzeRowsTest, AHeaderWithNothingBelowGivesNoAnalysis) {
  Rows rows;
  rows[5] = {{1, text("IBAN")}, {2, text("Nome")}};
  rows[6] = {{2, text("Mario")}};
  // Column 1 has only its header cell in row 5, so column 2 alone is left.
  const auto found = analyze_rows("s1", sample(rows), 6, std::nullopt, 5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].col, 2);
  EXPECT_TRUE(analyze_rows("s1", sample({}), 6).empty());
  EXPECT_TRUE(analyze_rows("s1", sample({{5, {{1, text("a")}}}}), 6, std::nullopt, 5).empty());
}

// The header is taken to be the row just above first, so the default of 2 puts it in row 1.
ColumnAnalysis analysis(const std::string& sheet, std::int64_t col, detect::Sensitivity s,
                        ValueKind kind, std::vector<std::string> reasons, std::int64_t first = 2,
                        std::int64_t last = 10) {
  return ColumnAnalysis{sheet,
                        col,
                        first - 1,
                        first,
                        last,
                        detect::ColumnProfile{kind, s, detect::Confidence::HIGH, std::nullopt, 5, 5,
                                              std::move(reasons)},
                        "L" + std::to_string(col)};
}

TEST(SuggestionsTest, NumbersRunAcrossSheetsAndAmountsShareTheirSheetsGroup) {
  using detect::Sensitivity;
  // Seven analyses give six suggestions, because the LOW column is left out. It uses up no number
  // either: column 3 of s1 becomes z2, and s3 carries on at z4.
  const std::vector<ColumnAnalysis> all = {
      analysis("s1", 1, Sensitivity::HIGH, ValueKind::PERSON_NAME, {}),
      analysis("s1", 2, Sensitivity::LOW, ValueKind::CODE, {}),
      analysis("s1", 3, Sensitivity::MEDIUM, ValueKind::NUMBER, {"header:money"}),
      analysis("s1", 4, Sensitivity::MEDIUM, ValueKind::CURRENCY, {"header:money"}),
      analysis("s3", 1, Sensitivity::MEDIUM, ValueKind::NUMBER, {}),
      analysis("s3", 2, Sensitivity::MEDIUM, ValueKind::PERCENT, {"header:money"}),
      analysis("s3", 3, Sensitivity::MEDIUM, ValueKind::CURRENCY, {"header:money"}, 8, 3),
  };
  const std::vector<Suggestion> s = suggestions(all);
  ASSERT_EQ(s.size(), 6u);
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].target.id(), "z" + std::to_string(i + 1));
    EXPECT_EQ(s[i].target.strategy(), "auto");
  }
  const nlohmann::ordered_json none = nlohmann::ordered_json::object();
  EXPECT_EQ(s[0].target.options(), none);
  // The group name ends in the sheet id, so the number and the currency column of s1 share one
  // group and s3 gets its own.
  EXPECT_EQ(s[1].target.options(), (nlohmann::ordered_json{{"scale_group", "money_s1"}}));
  EXPECT_EQ(s[2].target.options(), (nlohmann::ordered_json{{"scale_group", "money_s1"}}));
  EXPECT_EQ(s[3].target.options(), none);  // no money header
  EXPECT_EQ(s[4].target.options(), none);  // percentages are no amounts
  EXPECT_EQ(s[5].target.options(), (nlohmann::ordered_json{{"scale_group", "money_s3"}}));
  // A range that would end above its start is one row.
  EXPECT_TRUE(s[5].target.locators()[0]->equals(CellRange("s3", 8, 3, 8, 3)));
  EXPECT_EQ(s[0].target.name(), "L1");
  EXPECT_EQ(s[0].label, "L1");
  EXPECT_EQ(s[0].kind, "person_name");
  EXPECT_EQ(s[0].sensitivity, "high");
  EXPECT_EQ(s[2].sensitivity, "medium");
  EXPECT_EQ(s[0].confidence, "high");
  EXPECT_EQ(s[0].id_type, std::nullopt);
  EXPECT_TRUE(suggestions({}).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
