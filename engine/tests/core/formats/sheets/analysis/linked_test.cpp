/*
 * Checks which findings come back when formula runs are held against marked zones of cells. A run
 * is reported when it stands in a zone but reads something outside, when a text or match formula
 * reads a zone, or when a lookup has one key column zoned and another not. Most tests build runs
 * and zones by hand, without any XML. The last one writes a real workbook, indexes it and passes
 * that index on, joining the two halves.
 */
#include "morva/core/formats/sheets/analysis/linked.hpp"

#include <gtest/gtest.h>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/analysis/formula_index.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::formulas {
namespace MORVA_TEST_FILE {

// The last row of a sheet, used for references to whole columns.
const std::int64_t R = 1048576;

// The column comes before the two rows, and both rows are inclusive. The functions come last and
// may be left out, as they are only needed where a finding is compared in full.
FormulaRun run(const std::string& sheet, std::int64_t col, std::int64_t r1, std::int64_t r2,
               FormulaKind kind, std::vector<RefShape> shape, std::vector<std::string> fns = {}) {
  return FormulaRun{sheet, col, r1, r2, kind, std::move(fns), std::move(shape)};
}

// An absolute rectangle read by every row of a run.
RefShape reads(std::optional<std::string> sheet, std::int32_t r1, std::int32_t c1, std::int32_t r2,
               std::int32_t c2) {
  // `true` marks a part as absolute, so the numbers are real rows and columns and don't move from
  // row to row.
  return RefShape{std::move(sheet), {r1, true}, {c1, true}, {r2, true}, {c2, true}};
}
// The cell `dc` columns away in the run's own row.
RefShape same_row(std::int32_t dc) {
  return RefShape{std::nullopt, {0, false}, {dc, false}, {0, false}, {dc, false}};
}

// Tags need not be unique: several zones may share one, and a finding then names it once.
Zone zone(const std::string& tag, std::vector<Rect> rects) {
  return Zone{tag, std::move(rects)};
}

FormulaIndex index_of(std::vector<FormulaRun> runs) {
  FormulaIndex idx;
  // Counted before the move below empties `runs`. Rows are inclusive, so 2..100 adds 99.
  for (const FormulaRun& r : runs) idx.formulas += r.row2 - r.row1 + 1;
  idx.runs = std::move(runs);
  return idx;
}

// VLOOKUP in s1 rows 2..100, column E, key A of s1, table A:D of s2.
FormulaRun vlookup() {
  // The key lies four columns to the left of E, which is column A of the same row. The table is
  // the whole of columns A to D in s2, and its key is its first column.
  return run("s1", 5, 2, 100, FormulaKind::LOOKUP, {same_row(-4), reads("s2", 1, 1, R, 4)},
             {"VLOOKUP"});
}

// No zones, a zone without rectangles, and an index without runs: each gives an empty result, not
// an error.
TEST(LinkedTest, NothingWithoutZones) {
  EXPECT_TRUE(linked(index_of({vlookup()}), {}).empty());
  EXPECT_TRUE(linked(index_of({vlookup()}), {zone("z", {})}).empty());
  EXPECT_TRUE(linked(FormulaIndex{}, {zone("z", {{"s1", 1, 1, 9, 9}})}).empty());
}

TEST(LinkedTest, MathReadingZonesIsNoFindingButInsideIs) {
  // The formula stands in C2 and sums A2:A50.
  const FormulaRun sum =
      run("s1", 3, 2, 2, FormulaKind::MATH, {reads(std::nullopt, 2, 1, 50, 1)}, {});
  EXPECT_TRUE(linked(index_of({sum}), {zone("z1", {{"s1", 2, 1, 50, 1}})}).empty());
  // Standing inside a zone, reading a range no zone touches.
  const auto found = linked(index_of({sum}), {zone("z1", {{"s1", 1, 3, 9, 3}})});
  ASSERT_EQ(found.size(), 1u);
  // C2 stands in z1 and reads column A, which no zone touches, so that column becomes the partner.
  // `zones` names the zone the run stands in.
  EXPECT_EQ(found[0], (Finding{FindingKind::INSIDE, "s1", 3, 2, 2, 1, {"z1"}, {}, {{"s1", 1}}}));
  // Inside a zone, every read touching one (a single cell is enough): none.
  EXPECT_TRUE(linked(index_of({sum}),
                     {zone("z1", {{"s1", 1, 3, 9, 3}}), zone("z2", {{"s1", 50, 1, 50, 1}})})
                  .empty());
  // Constants only: nothing read, nothing outside.
  EXPECT_TRUE(linked(index_of({run("s1", 3, 2, 2, FormulaKind::MATH, {})}),
                     {zone("z1", {{"s1", 1, 3, 9, 3}})})
                  .empty());
}

TEST(LinkedTest, InsideAndTextFindingsOfOneRun) {
  // C2:C9, each cell reading A and B of its own row.
  const FormulaRun text =
      run("s1", 3, 2, 9, FormulaKind::TEXT, {same_row(-2), same_row(-1)}, {"LEFT"});
  const auto found = linked(index_of({text}),
                            {zone("z1", {{"s1", 1, 3, 20, 3}}), zone("z2", {{"s1", 1, 2, 20, 2}})});
  ASSERT_EQ(found.size(), 2u);
  // B is zoned by z2, so only A counts as read from outside and becomes the partner.
  EXPECT_EQ(found[0],
            (Finding{FindingKind::INSIDE, "s1", 3, 2, 9, 8, {"z1"}, {"LEFT"}, {{"s1", 1}}}));
  // The same run again, now for what it reads: the tag is that of the zone read, not of the one it
  // stands in, and there are no partners.
  EXPECT_EQ(found[1], (Finding{FindingKind::TEXT, "s1", 3, 2, 9, 8, {"z2"}, {"LEFT"}, {}}));
}

// The lookup joins column A of s1 with the first column of the table in s2. If only one of them is
// zoned, the two sides stop matching, and the other is named as the partner. The returned column
// plays no part in this.
TEST(LinkedTest, LookupKeysOnBothSidesOfTheBorder) {
  const Zone key_zone = zone("keys", {{"s1", 2, 1, 100, 1}});
  const auto found = linked(index_of({vlookup()}), {key_zone});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(
      found[0],
      (Finding{FindingKind::LOOKUP, "s1", 5, 2, 100, 99, {"keys"}, {"VLOOKUP"}, {{"s2", 1}}}));
  // Both key columns zoned, or neither: nothing to report.
  EXPECT_TRUE(
      linked(index_of({vlookup()}), {key_zone, zone("data", {{"s2", 1, 1, R, 1}})}).empty());
  EXPECT_TRUE(linked(index_of({vlookup()}), {zone("elsewhere", {{"s3", 1, 1, 9, 9}})}).empty());
  // Only the returned column zoned: no key column is.
  EXPECT_TRUE(linked(index_of({vlookup()}), {zone("ret", {{"s2", 1, 4, R, 4}})}).empty());
}

TEST(LinkedTest, NumericColumnsAreNoKeys) {
  // SUMIF over a zoned criteria column, summing an amount column outside.
  const FormulaRun sumif =
      run("s1", 6, 2, 2, FormulaKind::LOOKUP,
          {reads(std::nullopt, 2, 1, 50, 1), reads(std::nullopt, 2, 3, 50, 3)}, {"SUMIF"});
  const std::vector<Zone> zones = {zone("z", {{"s1", 2, 1, 50, 1}})};
  // Without a hint, the summed column 3 counts as a second key outside the zone and is reported.
  EXPECT_EQ(linked(index_of({sumif}), zones).size(), 1u);
  // Naming column 3 of s1 as numeric takes it out of the keys. Only the zoned criteria column is
  // left, so nothing crosses the border.
  EXPECT_TRUE(linked(index_of({sumif}), zones, {{"s1", 3}}).empty());
}

TEST(LinkedTest, RunsOfOneColumnMergeAndPartnersAreCapped) {
  std::vector<RefShape> five;
  for (std::int32_t c = 10; c <= 14; ++c) five.push_back(reads("s2", 1, c, 5, c));
  // Column 10 a second time, to show that partners are distinct: five different columns from six
  // reads, of which the first three are kept.
  five.push_back(reads("s2", 1, 10, 5, 10));
  const FormulaRun a = run("s1", 3, 2, 10, FormulaKind::MATH, five);
  const FormulaRun b = run("s1", 3, 20, 30, FormulaKind::MATH, five);
  const auto found =
      linked(index_of({a, b}), {zone("z", {{"s1", 1, 3, 40, 3}}), zone("z", {{"s1", 1, 3, 2, 3}})});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].row1, 2);
  EXPECT_EQ(found[0].row2, 30);
  // The sum of the two runs, 9 + 11, not the 29 rows that the merged range 2..30 spans. The rows
  // between them hold no cells of this finding.
  EXPECT_EQ(found[0].cells, 20);
  // The first run touches both zones, but they share a tag, so it is listed once.
  EXPECT_EQ(found[0].zones, (std::vector<std::string>{"z"}));
  EXPECT_EQ(found[0].partners, (std::vector<SheetColumn>{{"s2", 10}, {"s2", 11}, {"s2", 12}}));
}

TEST(LinkedTest, OrderByKindThenSheetTextThenColumn) {
  const auto text = [](const std::string& sheet, std::int64_t col) {
    return run(sheet, col, 1, 1, FormulaKind::TEXT, {reads("s1", 1, 1, 1, 1)});
  };
  // Stands in A1, inside the zone, and reads only A1 itself. As nothing outside is read, it adds a
  // match finding but no inside one.
  const auto match = run("s1", 1, 1, 1, FormulaKind::MATCH, {reads("s1", 1, 1, 1, 1)});
  // The second read is needed: it is the key outside the zone, without which the lookup would not
  // be reported.
  const FormulaRun lookup =
      run("s2", 9, 1, 1, FormulaKind::LOOKUP, {reads("s1", 1, 1, 1, 1), reads("s3", 1, 1, 1, 1)});
  const auto found =
      linked(index_of({match, text("s2", 1), text("s10", 1), text("s1", 7), text("s1", 3), lookup}),
             {zone("", {{"s1", 1, 1, 1, 1}})});
  std::vector<std::string> order;
  for (const Finding& f : found) {
    order.push_back(std::string(to_string(f.kind)) + ":" + f.sheet + ":" + std::to_string(f.col));
  }
  // Kinds go lookup, text, match. Sheet ids compare as text, so s10 comes before s2, while columns
  // compare as numbers.
  EXPECT_EQ(order, (std::vector<std::string>{"lookup:s2:9", "text:s1:3", "text:s1:7", "text:s10:1",
                                             "text:s2:1", "match:s1:1"}));
  EXPECT_EQ(found[0].zones, (std::vector<std::string>{""}));
}

// A lookup searches the first column of its range. One zoned cell there is enough, here row 10 of
// column 1, whereas a zone over all the other columns doesn't count.
TEST(LinkedTest, KeyZonedLooksAtTheFirstColumnOnly) {
  EXPECT_TRUE(key_zoned({"s1", 1, 1, 10, 4}, {{"s1", 10, 1, 10, 1}}));
  EXPECT_FALSE(key_zoned({"s1", 1, 1, 10, 4}, {{"s1", 1, 2, 10, 4}}));
}

// A workbook end to end: its formula index from the package, then the check.
TEST(LinkedTest, WorkbookWithLookupAndTextNextToAZone) {
  namespace wt = xlsx::testing;
  // Rows 2 to 100 hold a value in A, LEFT in B and VLOOKUP in C: 99 formulas each, 198 in all,
  // which fold into two runs.
  std::string cells;
  for (int r = 2; r <= 100; ++r) {
    const std::string n = std::to_string(r);
    cells += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
             "\"><f>LEFT(A" + n + ",3)</f><v>1</v></c><c r=\"C" + n + "\"><f>VLOOKUP(A" + n +
             ",Data!A:D,2,FALSE)</f><v>1</v></c></row>";
  }
  wt::Members members = wt::workbook({wt::worksheet(cells), wt::worksheet("")});
  for (auto& [name, data] : members) {
    // The formulas say Data!A:D. The second sheet has to bear that name, or the reference would
    // resolve to no sheet and the lookup would lose its key outside the zone.
    if (name == "xl/workbook.xml")
      data = base::replace(data, "name=\"Sheet2\"", "name=\"Data\"", -1);
  }
  // Declared before `sf` and so destroyed after it: the workbook is released before its directory.
  morva::testing::ScratchDir dir;
  const auto path = dir.path() / "linked.xlsx";
  wt::write_package(path, members);
  auto sf = wt::open_workbook(path);

  const FormulaIndex idx = build_index(worksheet_entries(*sf));
  EXPECT_EQ(idx.formulas, 198);
  const auto found = linked(idx, {zone("names", {{"s1", 2, 1, 100, 1}})});
  ASSERT_EQ(found.size(), 2u);
  // The lookup in column 3 comes before the text finding in column 2, because the kind is sorted
  // before the column.
  EXPECT_EQ(
      found[0],
      (Finding{FindingKind::LOOKUP, "s1", 3, 2, 100, 99, {"names"}, {"VLOOKUP"}, {{"s2", 1}}}));
  EXPECT_EQ(found[1], (Finding{FindingKind::TEXT, "s1", 2, 2, 100, 99, {"names"}, {"LEFT"}, {}}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::formulas
