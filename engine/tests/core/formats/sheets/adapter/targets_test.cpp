/*
 * Checks how header rows, zones and descriptions are worked out for a workbook whose tables start
 * well below row 1. The fixture class opens the workbook anew for each test, and the tests call
 * the target helpers directly or reach them through the adapter. A resolved target leaves out the
 * header row of its sheet, and the same header supplies the labels of collected values.
 */
#include "morva/core/formats/sheets/adapter/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/core/formats/sheets/adapter/adapter_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

// tables.xlsx: "Alto" has title rows above a table at B5:D40 whose head
// holds Nome, the number 2024 and Importo; "Basso" has a table at B30:E40.
class TablesTest : public ::testing::Test {
 protected:
  const SheetInfo& sheet(const char* id) { return f_->inventory().sheet(id); }
  // Must be declared before f_, whose initializer uses it: members are initialized in order of
  // declaration.
  SheetsAdapter adapter_;
  std::unique_ptr<SheetsFile> f_ = testing::open_fixture(adapter_, "tables.xlsx");
};

TEST_F(TablesTest, AFirstTableGivesTheHeaderRowWhateverLiesAbove) {
  // Column 3 is missing from the labels because its head is the number 2024, not text.
  EXPECT_EQ(sheet_headers(*f_, sheet("s1")),
            (std::pair<std::int64_t, HeaderLabels>{5, {{2, "Nome"}, {4, "Importo"}}}));
  // Below the scanned rows, the table still decides; the rows read reach it.
  EXPECT_EQ(sheet_headers(*f_, sheet("s2")).first, 30);
  EXPECT_EQ(sheet_headers(*f_, sheet("s2")).second.at(5), "Totale");
  // Reading a plain row does turn numbers into text, unlike the header labels above.
  EXPECT_EQ(read_row(*f_, sheet("s1"), 2),
            (HeaderLabels{{1, "Estratto"}, {2, "gennaio"}, {3, "2024"}}));
  EXPECT_TRUE(read_row(*f_, sheet("s1"), 3).empty());
}

TEST_F(TablesTest, TheAnalysisLabelsATableHeadByItsTextForms) {
  std::vector<ColumnAnalysis> alto;
  for (const ColumnAnalysis& a : adapter_.analyze(*f_)) {
    if (a.sheet_id == "s1") alto.push_back(a);
  }
  ASSERT_EQ(alto.size(), 3u);
  EXPECT_EQ(alto[0].label, "Nome");
  // The analysis falls back on the text form of the number, so this column has a label although
  // sheet_headers leaves it out.
  EXPECT_EQ(alto[1].label, "2024");
  EXPECT_EQ(alto[2].label, "Importo");
  for (const ColumnAnalysis& a : alto) {
    EXPECT_EQ(a.header_row, 5);
    EXPECT_EQ(a.first_row, 6);
    EXPECT_EQ(a.last_row, 40);
  }
}

TEST_F(TablesTest, ResolvedTargetsStartBelowTheHeaderRowOfTheSheetsTheyTouch) {
  const std::vector<Target> targets = {
      Target("z1", "sheets", {std::make_shared<WholeColumns>("s1", 2, 2)}),
      Target("z2", "sheets", {std::make_shared<TableColumns>("t9")}),
  };
  // The unknown table t9 is skipped here, while resolve_targets below rejects the same list.
  EXPECT_EQ(target_sheets(*f_, targets), (std::set<std::string>{"s1"}));
  const Resolved r = resolve_targets(*f_, {targets[0]});
  EXPECT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(header_of(r.headers, "s1").first, 5);
  // A sheet that no target touches gives header row 0 and no labels.
  EXPECT_EQ(header_of(r.headers, "s2"), (std::pair<std::int64_t, HeaderLabels>{0, {}}));
  const SheetZones& zones = r.zones.at("s1");
  // The target covers all of column B, but its zone begins at row 6, below the header in row 5.
  EXPECT_EQ(zones.lookup(5, 2), nullptr);
  ASSERT_NE(zones.lookup(6, 2), nullptr);
  EXPECT_EQ(*zones.lookup(6, 2), "z1");
  EXPECT_MORVA_ERROR(resolve_targets(*f_, targets), ErrorCode::INVALID_PLAN, "unknown_table",
                     morva::testing::NO_PART);

  // The collect pass labels the values below the header row with their column's text.
  auto pass = adapter_.iter_values(*f_, {targets[0]});
  const auto first = pass.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->where(), (Where{"s1", 6, 2}));
  EXPECT_EQ(first->label(), "Nome");
  // The group joins sheet id and column number.
  EXPECT_EQ(first->group(), "s1:2");
}

TEST_F(TablesTest, DescribeNamesTablesAndSheets) {
  // Table columns are counted from the table's left edge: 1 and 3 are sheet columns B and D, hence
  // Nome and Importo.
  const Target t("z1", "sheets",
                 {std::make_shared<TableColumns>("t1", std::vector<std::int64_t>{1, 3}),
                  std::make_shared<WholeColumns>("s2", 3, 4)});
  EXPECT_EQ(adapter_.describe(*f_, t), "Clienti[Nome, Importo]; Basso!C:D");
}

TEST_F(TablesTest, RenamesByNameFollowTheCurrentNames) {
  // The unknown id s7 and the empty name for s1 are dropped; s2 is returned under its current
  // name, Basso.
  const NameMap renames = {{"s2", "Sotto"}, {"s7", "X"}, {"s1", ""}};
  EXPECT_EQ(renames_by_name(*f_, &renames),
            (std::map<std::string, std::string>{{"Basso", "Sotto"}}));
  EXPECT_TRUE(renames_by_name(*f_, nullptr).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
