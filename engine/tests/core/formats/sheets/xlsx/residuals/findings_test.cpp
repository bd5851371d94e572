/*
 * Checks how three sources are merged into one ordered list of findings: tallies per code from the
 * package's parts, scans of the worksheets, and counts supplied by the caller. A finding holds its
 * code, its count, the marks cleanable, recommended and always in that order, its mentions, and
 * example cells. Most tests feed one source at a time and compare whole findings, so a change to
 * any mark or cap shows up.
 */
#include "morva/core/formats/sheets/xlsx/residuals/findings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

std::vector<std::string> codes_of(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const Finding& f : fs) out.push_back(f.code);
  return out;
}

TEST(Findings, NothingToReportGivesNoFinding) {
  EXPECT_TRUE(findings({}, {}, {}).empty());
  // scan_parts reports a code at zero once it has visited a part of that kind, so zero tallies do
  // arrive here and must be dropped.
  EXPECT_TRUE(findings({{"comments", {0, 0}}}, {SheetScan{}}, {}).empty());
}

TEST(Findings, CallerCountsAloneGiveTheirThreeCodesInOrder) {
  const auto fs =
      findings({}, {}, {.names = 4, .names_mentions = 0, .hidden_sheets = 1, .outside = 2});
  // The order is that of the codes, not of the designated initializers: `outside` is set last but
  // its finding comes first.
  EXPECT_EQ(codes_of(fs),
            (std::vector<std::string>{"sensitive_outside_zones", "names", "hidden_sheet"}));
  EXPECT_EQ(fs[1], (Finding{"names", 4, false, false, false, 0, {}}));
}

TEST(Findings, FormulasAloneGiveOneAlwaysFinding) {
  SheetScan s;
  s.formulas = 10;
  EXPECT_EQ(findings({}, {s}, {}),
            (std::vector<Finding>{{"formula_cached_values", 10, false, true, true, 0, {}}}));
}

struct CapCase {
  const char* code;
  Tally tally;
  Finding expected;
};

class FindingMarks : public ::testing::TestWithParam<CapCase> {};

// One tally goes in alone, so exactly one finding must come out and nothing may be added beside
// it.
TEST_P(FindingMarks, CapsMentionsAndMarks) {
  const CapCase& c = GetParam();
  EXPECT_EQ(findings({{c.code, c.tally}}, {}, {}), std::vector<Finding>{c.expected});
}

// Mentions are capped at the count, but at 1 when the count is 0, so that a mention without items
// is still reported: {2, 5} gives 2, {0, 3} gives 1 and {2, 1} stays 1. The VBA case shows that a
// code can be cleanable without being recommended.
INSTANTIATE_TEST_SUITE_P(
    Tallies, FindingMarks,
    ::testing::Values(
        CapCase{"doc_properties", {2, 5}, {"doc_properties", 2, true, true, true, 2, {}}},
        CapCase{"comments", {0, 3}, {"comments", 0, true, true, false, 1, {}}},
        CapCase{"vba_code", {1, 0}, {"vba_code", 1, true, false, false, 0, {}}},
        CapCase{"images", {3, 0}, {"images", 3, true, true, false, 0, {}}},
        CapCase{"embedded_objects", {1, 0}, {"embedded_objects", 1, false, false, false, 0, {}}},
        CapCase{"drawing_text", {2, 1}, {"drawing_text", 2, false, false, false, 1, {}}},
        CapCase{"hyperlinks", {0, 1}, {"hyperlinks", 0, true, true, false, 1, {}}}));

// The mention may come from either source: from the package tally, where relationship targets are
// counted, or from the worksheet scan itself. The count of links alone is not enough.
TEST(Findings, HyperlinksAreRecommendedOnlyWithAMention) {
  SheetScan s;
  s.hyperlinks = 4;
  EXPECT_FALSE(findings({}, {s}, {}).at(0).recommended);
  EXPECT_TRUE(findings({{"hyperlinks", {0, 1}}}, {s}, {}).at(0).recommended);
  s.hyperlink_mentions = 1;
  const Finding f = findings({}, {s}, {}).at(0);
  EXPECT_EQ(f, (Finding{"hyperlinks", 4, true, true, false, 1, {}}));
}

TEST(Findings, NamesAddTheCallersMentionsToThePackages) {
  EXPECT_EQ(findings({{"names", {0, 2}}}, {}, {}),
            (std::vector<Finding>{{"names", 0, false, false, false, 1, {}}}));
  // The tally's count of 7 is ignored in favour of the caller's 5, while the mentions of both are
  // added: 2 + 1 = 3, which is below the cap of 5.
  EXPECT_EQ(findings({{"names", {7, 2}}}, {}, {.names = 5, .names_mentions = 1}),
            (std::vector<Finding>{{"names", 5, false, false, false, 3, {}}}));
}

// Counts and mentions are summed over all three sheets, 3 x 5 = 15, but of the 15 cells offered
// only the first five are kept. Those are exactly the first sheet's, so later sheets add none once
// the limit is reached.
TEST(Findings, ExampleCellsComeFromTheSheetsInOrderAtMostFive) {
  std::vector<SheetScan> sheets(3);
  for (int i = 0; i < 3; ++i) {
    sheets[i].literal_formulas = 5;
    sheets[i].literal_mentions = 5;
    for (int r = 1; r <= 5; ++r)
      sheets[i].literal_cells.emplace_back("s" + std::to_string(i + 1), "A" + std::to_string(r));
  }
  const auto fs = findings({}, sheets, {});
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].code, "literal_constant_formula");
  EXPECT_EQ(fs[0].count, 15);
  EXPECT_EQ(fs[0].mentions, 15);
  EXPECT_EQ(fs[0].cells, sheets[0].literal_cells);
}

TEST(Findings, ComeInTheFixedOrderAndIgnoreUnknownCodes) {
  SheetScan s;
  s.formulas = 1;
  s.header_footer = 1;
  s.hidden = 2;
  const Tallies tallies = {{"vba_code", {1, 0}},      {"chart_cache", {5, 0}},
                           {"no_such_code", {9, 9}},  {"comments", {1, 0}},
                           {"pivot_cache", {1, 0}},   {"external_links", {1, 0}},
                           {"doc_properties", {3, 0}}};
  // "no_such_code" has nonzero numbers and must still vanish, since only known codes are reported.
  // The sheet, package and caller codes come out interleaved, so the sources cannot simply be
  // appended to one another.
  EXPECT_EQ(
      codes_of(findings(tallies, {s}, {.outside = 1})),
      (std::vector<std::string>{"formula_cached_values", "doc_properties", "pivot_cache",
                                "chart_cache", "comments", "header_footer", "external_links",
                                "sensitive_outside_zones", "hidden_rows_columns", "vba_code"}));
}

// These codes are counted from the sheet scans and the caller alone. Both are empty here, so the
// nonzero tallies must leave no trace.
TEST(Findings, WorksheetCodesReplaceAnyTallyOfTheirs) {
  EXPECT_TRUE(findings({{"header_footer", {3, 3}}, {"hidden_sheet", {2, 0}}}, {}, {}).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
