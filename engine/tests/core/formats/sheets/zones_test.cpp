/*
 * Checks the rectangle lookup that says which target owns a cell, and the functions that build and
 * describe it. Builders below make locators, targets and a fixed inventory. The first tests fill a
 * SheetZones by hand with add, then finish, then lookup; the later ones pass a plan, the inventory
 * and the header rows to resolve and probe the zones it returns per sheet id. The last ones turn
 * the same locators into A1-style text.
 */
#include "morva/core/formats/sheets/zones.hpp"

#include <gtest/gtest.h>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using ::morva::testing::error_text_param;
using ::morva::testing::NO_PART;
using ::morva::testing::thrown_error;

// Rows come before columns in the arguments, and both ends are 1-based and inclusive: (2, 3, 201,
// 3) is C2:C201.
LocatorPtr range(const char* sheet, std::int64_t r1, std::int64_t c1, std::int64_t r2,
                 std::int64_t c2) {
  return std::make_shared<CellRange>(sheet, r1, c1, r2, c2);
}
LocatorPtr cols(const char* sheet, std::int64_t c1, std::int64_t c2) {
  return std::make_shared<WholeColumns>(sheet, c1, c2);
}
LocatorPtr rows(const char* sheet, std::int64_t r1, std::int64_t r2) {
  return std::make_shared<WholeRows>(sheet, r1, r2);
}
// Columns are 1-based positions inside the table, not sheet columns. An empty list takes the whole
// width of the table.
LocatorPtr table(const char* id, std::vector<std::int64_t> columns = {}) {
  return std::make_shared<TableColumns>(id, std::move(columns));
}
Target target(const char* id, std::vector<LocatorPtr> locators) {
  return Target(id, "sheets", std::move(locators));
}

// The index is read from the digits after the first character of the id, so "s2" gives 2; an id
// without digits there makes std::stoi throw.
SheetInfo sheet_info(const char* id, const char* name) {
  SheetInfo s;
  s.id = id;
  s.index = std::stoi(id + 1);
  s.state = "visible";
  s.kind = "worksheet";
  s.name = name;
  return s;
}

// Two sheets, "Sales" and "Q1_data", and tables on the first.
SheetsInventory inventory() {
  SheetsInventory inv;
  inv.sheets = {sheet_info("s1", "Sales"), sheet_info("s2", "Q1_data")};
  inv.parts = {"s1", "s2"};
  // Only t1 and t2 have a usable range with data rows on a known sheet, and they cover the same
  // cells. The others each bring one special case: a single cell, an empty range, a sheet id
  // missing from the inventory, columns in reverse order, and a second corner without a row
  // number.
  inv.tables = {
      TableInfo{"t1", "s1", "B2:D10", "Orders", {"Id", "Customer", "City"}},
      TableInfo{"t2", "s1", "$B$2:$D$10", "Dollar", {}},
      TableInfo{"t3", "s1", "B2", "OneCell", {"A"}},
      TableInfo{"t4", "s1", "", "NoRef", {}},
      TableInfo{"t5", "s9", "A1:C3", "Orphan", {}},
      TableInfo{"t6", "s1", "D2:B10", "Backwards", {}},
      TableInfo{"t7", "s1", "B2:Q", "Broken", {}},
  };
  return inv;
}

// Turns the null pointer that lookup gives for an unowned cell into "-", so that expectations can
// be plain strings.
std::string owner(const SheetZones& z, std::int64_t row, std::int64_t col) {
  const std::string* id = z.lookup(row, col);
  return id ? *id : "-";
}

// A rectangle of up to 256 columns is filed under each of its columns, while a wider one is a
// single entry in the wide list. Hence 256 columns give 256 keys, and 257 columns add one wide
// entry and no key. Reversed rectangles must leave both counts as they were.
TEST(SheetZonesTest, AddStoresByWidth) {
  SheetZones z("s1");
  z.add(0, "a", 1, 1, 10, 256);
  EXPECT_EQ(z.by_col.size(), 256u);
  EXPECT_TRUE(z.wide.empty());
  z.add(1, "b", 1, 1, 10, 257);
  EXPECT_EQ(z.wide.size(), 1u);
  EXPECT_EQ(z.by_col.size(), 256u);
  z.add(2, "c", 5, 1, 4, 3);  // reversed rows
  z.add(2, "c", 1, 3, 9, 2);  // reversed columns
  EXPECT_EQ(z.by_col.size(), 256u);
  EXPECT_EQ(z.wide.size(), 1u);
  EXPECT_FALSE(z.empty());
  EXPECT_TRUE(SheetZones("s2").empty());
}

// Where rectangles overlap, the lowest order number wins, whatever the order of the add calls and
// whichever store holds them. With c (order 2) on rows and columns 1 to 5 and a (order 0) on 3 to
// 9, cell (4,4) belongs to a, though c was added first, and (1,1) is left to c.
TEST(SheetZonesTest, PlanOrderWins) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::int64_t, const char*, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t>>
        adds;
    std::int64_t row, col;
    const char* expected;
  };
  const std::int64_t MC = xlsx::MAX_COL;
  const Case cases[] = {
      {"whole rows first beat a later cell",
       {{0, "a", 5, 1, 10, MC}, {1, "b", 7, 3, 7, 3}},
       7,
       3,
       "a"},
      {"cell range first beats later whole rows",
       {{0, "a", 1, 1, 10, 2}, {1, "b", 1, 1, 100, MC}},
       5,
       1,
       "a"},
      {"whole rows own the rest", {{0, "a", 1, 1, 10, 2}, {1, "b", 1, 1, 100, MC}}, 5, 3, "b"},
      {"overlap added in reverse", {{2, "c", 1, 1, 5, 5}, {0, "a", 3, 3, 9, 9}}, 4, 4, "a"},
      {"overlap outside the first", {{2, "c", 1, 1, 5, 5}, {0, "a", 3, 3, 9, 9}}, 1, 1, "c"},
      {"256 columns", {{0, "a", 1, 1, 10, 256}}, 10, 256, "a"},
      {"257 columns", {{0, "a", 1, 1, 10, 257}}, 10, 257, "a"},
      {"257 columns, past the end", {{0, "a", 1, 1, 10, 257}}, 10, 258, "-"},
      {"empty column", {{0, "a", 1, 1, 10, 1}}, 1, 2, "-"},
      {"nothing", {}, 1, 1, "-"},
      {"wide later loses to column", {{1, "b", 1, 1, 10, 300}, {0, "a", 1, 2, 10, 2}}, 3, 2, "a"},
      {"wide earlier beats column", {{0, "a", 1, 1, 10, 300}, {1, "b", 1, 2, 10, 2}}, 3, 2, "a"},
  };
  for (const Case& c : cases) {
    SheetZones z("s1");
    for (const auto& [order, id, r1, c1, r2, c2] : c.adds) z.add(order, id, r1, c1, r2, c2);
    // Comes after the last add and before the first lookup, since the cases above add rectangles
    // out of plan order.
    z.finish();
    EXPECT_EQ(owner(z, c.row, c.col), c.expected) << c.name;
  }
}

TEST(SheetZonesTest, ImplementsTheLegacyPassesLookup) {
  SheetZones z("s1");
  z.add(0, "a", 2, 2, 3, 3);
  z.finish();
  // Goes through the base class reference, so these calls prove the virtual interface and not just
  // the concrete type. The rectangle spans columns 2 and 3, which gives the columns=2 in the text
  // form below.
  const ZoneLookup& lookup = z;
  EXPECT_FALSE(lookup.empty());
  ASSERT_NE(lookup.lookup(2, 2), nullptr);
  EXPECT_EQ(*lookup.lookup(2, 2), "a");
  EXPECT_EQ(lookup.lookup(1, 1), nullptr);
  EXPECT_EQ(to_string(z), "SheetZones(sheet_id=s1, columns=2, wide=0)");
}

// A whole-column zone begins on the row after the sheet's header row: header 3 leaves row 3
// unowned and row 4 owned. A header of 0, or no entry for the sheet, starts the zone at row 1.
TEST(ResolveTest, WholeColumnsStartBelowTheHeaderRow) {
  std::vector<Target> plan = {target("z", {cols("s1", 3, 3)})};
  struct Case {
    HeaderRows headers;
    std::int64_t row;
    const char* expected;
  };
  const Case cases[] = {
      {{{"s1", 1}}, 1, "-"},
      {{{"s1", 1}}, 2, "z"},
      {{{"s1", 0}}, 1, "z"},
      {{}, 1, "z"},
      {{{"s1", 3}}, 3, "-"},
      {{{"s1", 3}}, 4, "z"},
      {{{"s1", 3}}, xlsx::MAX_ROW, "z"},
      {{{"s2", 5}}, 1, "z"},  // another sheet's header row
  };
  for (const Case& c : cases) {
    auto zones = resolve(plan, inventory(), c.headers);
    EXPECT_EQ(owner(zones.at("s1"), c.row, 3), c.expected) << c.row;
  }
  // A header row on the last row leaves nothing, and fails nothing.
  auto zones = resolve(plan, inventory(), {{"s1", xlsx::MAX_ROW}});
  // The zone would start one row past the end, so nothing is stored, but the sheet still has its
  // entry.
  EXPECT_TRUE(zones.at("s1").empty());
}

// Table t1 is B2:D10, so row 2 is its header and the data runs over rows 3 to 10 and columns 2 to
// 4. Position 2 maps to sheet column 2 + 2 - 1 = 3, leaving columns 2 and 4 unowned. The dollar
// signs in t2's range make no difference.
TEST(ResolveTest, TableColumnsLeaveTheTableHeaderOut) {
  struct Case {
    const char* table_id;
    std::vector<std::int64_t> positions;
    std::int64_t row, col;
    const char* expected;
  };
  const Case cases[] = {
      {"t1", {}, 2, 2, "-"}, {"t1", {}, 3, 2, "z"},  {"t1", {}, 10, 4, "z"}, {"t1", {}, 11, 4, "-"},
      {"t1", {}, 5, 5, "-"}, {"t1", {2}, 5, 3, "z"}, {"t1", {2}, 5, 2, "-"}, {"t1", {2}, 5, 4, "-"},
      {"t2", {}, 3, 2, "z"}, {"t2", {}, 10, 4, "z"},
  };
  for (const Case& c : cases) {
    auto zones = resolve({target("z", {table(c.table_id, c.positions)})}, inventory(), {});
    EXPECT_EQ(owner(zones.at("s1"), c.row, c.col), c.expected)
        << c.table_id << " " << c.row << "," << c.col;
  }
  // A one-cell range stores nothing and fails nothing; its sheet is there.
  auto one_cell = resolve({target("z", {table("t3")})}, inventory(), {});
  // B2 is all header, so the data would run from row 3 to row 2. The sheet counts as reached
  // because the table does have a column.
  ASSERT_TRUE(one_cell.contains("s1"));
  EXPECT_TRUE(one_cell.at("s1").empty());
  // A range ending before its first column has no positions: no sheet reached.
  EXPECT_TRUE(resolve({target("z", {table("t6")})}, inventory(), {}).empty());
}

TEST(ResolveTest, FailuresNameTheReasonAndTheTarget) {
  struct Case {
    std::vector<Target> plan;
    ErrorCode code;
    const char* reason;
    std::optional<std::string> target;  // the "target" param, when the error names one
  };
  const auto plan = ErrorCode::INVALID_PLAN;
  // Belongs to another family, as does the target that carries it.
  struct DocsLocator final : Locator {
    std::string_view family() const override { return "docs"; }
  };
  // Claims the right family but is none of the locator types resolve handles, so it gets past the
  // family check and fails as bad_locator.
  struct OtherSheetsLocator final : Locator {
    std::string_view family() const override { return "sheets"; }
  };
  // Some rows pin the order of the checks: t5 with position 9 fails on the column although its
  // sheet is unknown too, and only without positions does it reach unknown_sheet. One bad
  // position, as in {1, 4} on a three-column table, fails the target. A malformed range is the
  // workbook's fault and not the plan's, so t7 gives FILE_CORRUPT and names no target.
  const Case cases[] = {
      {{Target("d", "docs", {std::make_shared<DocsLocator>()})}, plan, "family_mismatch", "d"},
      {{target("a", {range("s9", 1, 1, 2, 2)})}, plan, "unknown_sheet", "a"},
      {{target("a", {cols("s9", 1, 2)})}, plan, "unknown_sheet", "a"},
      {{target("a", {rows("s9", 1, 2)})}, plan, "unknown_sheet", "a"},
      {{target("ok", {range("s1", 1, 1, 2, 2)}), target("b", {table("t9")})},
       plan,
       "unknown_table",
       "b"},
      {{target("b", {table("t4")})}, plan, "unknown_table", "b"},
      {{target("b", {table("t1", {0})})}, plan, "bad_table_column", "b"},
      {{target("b", {table("t1", {4})})}, plan, "bad_table_column", "b"},
      {{target("b", {table("t1", {1, 4})})}, plan, "bad_table_column", "b"},
      {{target("b", {table("t5", {9})})}, plan, "bad_table_column", "b"},
      {{target("b", {table("t5")})}, plan, "unknown_sheet", "b"},
      {{target("c", {std::make_shared<OtherSheetsLocator>()})}, plan, "bad_locator", "c"},
      {{target("b", {table("t7")})}, ErrorCode::FILE_CORRUPT, "bad_table_ref", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_MORVA_ERROR(resolve(c.plan, inventory(), {}), c.code, c.reason, NO_PART);
    // Resolves a second time to get hold of the error itself, whose parameters the macro above
    // does not hand back.
    const auto error = thrown_error([&] { resolve(c.plan, inventory(), {}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error_text_param(*error, "target"), c.target) << c.reason;
    // The exact count keeps further details from slipping into the error unnoticed.
    EXPECT_EQ(error->params().size(), c.target ? 2u : 1u) << error->repr();
  }
}

// Both locators sit in one target, so both zones carry order 0: the number counts targets, not
// locators.
TEST(ResolveTest, SheetsWithoutLocatorsHaveNoEntry) {
  EXPECT_TRUE(resolve({}, inventory(), {}).empty());
  auto zones =
      resolve({target("a", {range("s1", 2, 2, 3, 3), cols("s2", 1, 1)})}, inventory(), {{"s2", 1}});
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones.at("s1").by_col.at(2).front().order, 0);
  EXPECT_EQ(zones.at("s2").by_col.at(1).front().order, 0);
  EXPECT_EQ(zones.at("s2").sheet_id, "s2");
}

// Whole rows reach MAX_COL and land in the wide list, while the single cell is filed under column
// 3 with order 1. The lookup has to compare the two stores to find that "first" wins.
TEST(ResolveTest, TargetOrderIsPlanPosition) {
  auto zones =
      resolve({target("first", {rows("s1", 5, 10)}), target("second", {range("s1", 7, 3, 7, 3)})},
              inventory(), {});
  const SheetZones& z = zones.at("s1");
  EXPECT_EQ(owner(z, 7, 3), "first");
  EXPECT_EQ(z.by_col.at(3).front().order, 1);
  EXPECT_EQ(z.wide.front().c2, xlsx::MAX_COL);
}

TEST(DescribeTest, A1Notation) {
  struct Case {
    std::vector<LocatorPtr> locators;
    const char* expected;
  };
  // Describing does not fail where resolve would: an unknown sheet or table falls back to its id,
  // and positions outside the table are dropped, so {0, 2, 4} leaves Customer and {5} leaves empty
  // brackets. Names follow the order of the positions, not of the table. Column letters carry
  // after Z, so 27 is AA.
  const Case cases[] = {
      {{range("s1", 2, 3, 2, 3)}, "Sales!C2"},
      {{range("s1", 2, 3, 201, 3)}, "Sales!C2:C201"},
      {{range("s1", 1, 27, 1, 28)}, "Sales!AA1:AB1"},
      {{cols("s1", 3, 3)}, "Sales!C:C"},
      {{cols("s1", 3, 4)}, "Sales!C:D"},
      {{rows("s1", 3, 3)}, "Sales!3:3"},
      {{rows("s1", 3, 7)}, "Sales!3:7"},
      {{range("s2", 2, 2, 2, 2)}, "Q1_data!B2"},
      {{range("s7", 1, 1, 1, 1)}, "s7!A1"},
      {{table("t1", {3, 1})}, "Orders[City, Id]"},
      {{table("t1", {5})}, "Orders[]"},
      {{table("t1", {0, 2, 4})}, "Orders[Customer]"},
      {{table("t1")}, "Orders"},
      {{table("t2", {1})}, "Dollar"},  // no column names
      {{table("t9")}, "t9"},
      {{table("t9", {1})}, "t9"},
      {{cols("s1", 3, 3), range("s1", 2, 5, 9, 5)}, "Sales!C:C; Sales!E2:E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_target(inventory(), target("z", c.locators)), c.expected);
  }
}

// A name stays bare when its characters are all letters, digits or underscores, in any script, and
// at least one is not an underscore. Otherwise it is wrapped in apostrophes and those inside it
// are doubled.
TEST(DescribeTest, SheetNameQuoting) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"Q1_data", "Q1_data"},
      {"Città", "Città"},
      {"2024", "2024"},
      {"Sales 2024", "'Sales 2024'"},
      {"O'Brien", "'O''Brien'"},
      {"___", "'___'"},
      {"", "''"},
      {"x²", "x²"},          // superscript two: a digit
      {"½price", "½price"},  // vulgar fraction: numeric
      {"Ⅻ", "Ⅻ"},            // Roman numeral: numeric
      {"五月", "五月"},
      {"a-b", "'a-b'"},
      {"a.b", "'a.b'"},
      {"a\u0301", "'a\u0301'"},  // a combining mark is not alphanumeric
  };
  for (const Case& c : cases) EXPECT_EQ(quote_sheet_name(c.name), c.expected) << c.name;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
