/*
 * Compares two ways of collecting the values inside target zones: reading the cells of each sheet,
 * and walking per-column indexes kept on the open SheetsFile. Small workbooks are generated from a
 * cell function, opened, and paired with contexts that carry the zones; both ways must then give
 * the same values in the same order. Further tests look at the caches behind the index way, which
 * are the column indexes, candidate lists and cell values: when they fill, when they are reused,
 * how many lists stay, and that closing or failing leaves nothing behind. A column's candidates
 * are its first 2000 cells in the zone, then the first occurrence of each new value.
 */
#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;

// Rows 1..n; row r holds, for each column c of `cols`, the cell cell(r, c)
// (attributes after r=, body or "" for a self-closing element; nullopt for
// no cell).
using CellFn =
    std::function<std::optional<std::pair<std::string, std::string>>(std::int64_t, std::int64_t)>;

// A row is written even when no column has a cell in it. For example, row 13 of kMixed in column A
// becomes a self-closing A13 with s="1".
std::string grid(std::int64_t n, const std::vector<std::int64_t>& cols, const CellFn& cell) {
  std::string xml;
  for (std::int64_t r = 1; r <= n; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (std::int64_t c : cols) {
      auto made = cell(r, c);
      if (!made) continue;
      xml += "<c r=\"" + index_to_col(c) + std::to_string(r) + "\"" + made->first;
      xml += made->second.empty() ? "/>" : ">" + made->second + "</c>";
    }
    xml += "</row>";
  }
  return worksheet(xml);
}

std::pair<std::string, std::string> number(std::int64_t v, const std::string& attrs = "") {
  return {attrs, "<v>" + std::to_string(v) + "</v>"};
}
// The index points into the shared strings that open() writes: 0 alpha, 1 beta, 2 a single space,
// 3 gamma.
std::pair<std::string, std::string> text(int index) {
  return {" t=\"s\"", "<v>" + std::to_string(index) + "</v>"};
}

// (where, value) of each located value, in order.
std::vector<std::string> described(const std::vector<LocatedValue>& values) {
  std::vector<std::string> out;
  for (const LocatedValue& v : values) {
    // Kind, group and label are part of the text, so two passes that agree on place and value but
    // differ in one of these still compare unequal.
    out.push_back(
        v.target_id() + "@" + to_string(v.where()) + "=" +
        std::visit([](const auto& raw) { return text_form(CellValue(raw)); }, v.value().raw()) +
        "/" + std::string(to_string(v.value().kind())) + "|" + v.group() + "|" + v.label());
  }
  return out;
}

class IndexValuesTest : public ::testing::Test {
 protected:
  // Each call writes a new file and replaces sf_, which destroys the workbook opened before. A
  // reference from an earlier call must not be used after the next one.
  SheetsFile& open(const std::vector<std::string>& sheets) {
    const auto path = dir_.path() / ("book" + std::to_string(++opened_) + ".xlsx");
    write_package(path, workbook(sheets, std::vector<std::string>{"alpha", "beta", " ", "gamma"}));
    sf_ = open_workbook(path);
    return *sf_;
  }
  // The collect pass over the same contexts read from the cells and from the indexes
  // of a second open copy.
  std::pair<std::vector<std::string>, std::vector<std::string>> both_roads(
      const std::vector<SheetContext>& contexts) {
    // Each pass gets its own contexts, so nothing that one pass changes in them can reach the
    // other.
    auto by_cells = contexts;
    auto by_index = contexts;
    std::vector<LocatedValue> a = iter_xlsx_values(*sf_, by_cells).collect();
    // A second open copy starts with empty caches, so the index pass cannot profit from what the
    // cell pass has read.
    auto copy = open_workbook(dir_.path() / ("book" + std::to_string(opened_) + ".xlsx"));
    copy->use_index = true;
    std::vector<LocatedValue> b = iter_xlsx_values(*copy, by_index).collect();
    return {described(a), described(b)};
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  int opened_ = 0;
};

struct RoadCase {
  const char* name;
  std::vector<std::string> sheets;
  std::map<std::size_t, SheetZones> zones;
};

class BothRoads : public IndexValuesTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(BothRoads, IdenticalLocatedValues) {
  const RoadCase& c = GetParam();
  open(c.sheets);
  auto contexts = contexts_for(c.sheets.size(), c.zones);
  for (auto& ctx : contexts) {
    ctx.header_row = 1;
    ctx.labels = {{1, "first"}, {3, "third"}};
  }
  auto [cells, index] = both_roads(contexts);
  // Two empty lists would compare equal and prove nothing.
  EXPECT_FALSE(cells.empty());
  EXPECT_EQ(cells, index);
}

// Arguments after the id are first row, first column, last row, last column. Column 800 of the
// mixed grid lies outside all three ranges, and column C is covered only down to row 1500.
// finish() follows the last add, before the zones are used.
SheetZones two_targets() {
  SheetZones z("s1");
  z.add(0, "z1", 1, 1, 1500, 3);
  z.add(1, "z2", 1000, 1, 3000, 1);  // overlaps z1 in rows 1000..1500 of column A
  z.add(2, "z3", 1, 300, 10, 700);   // a wide range
  z.finish();
  return z;
}

const CellFn kMixed = [](std::int64_t r,
                         std::int64_t c) -> std::optional<std::pair<std::string, std::string>> {
  // The order of the checks matters, since the divisors overlap: row 1261 (97 * 13) is a formula,
  // row 91 (7 * 13) an empty styled cell, and row 14 the shared string 2, a lone space. Of the
  // rest, multiples of 5 hold their own row number and the others repeat 7, so the column has both
  // new and repeated values. Row 55 is 55 with style 3, row 11 is 7 with style 3.
  if (c == 1) {
    if (r % 97 == 0) return std::pair<std::string, std::string>{"", "<f>B1</f><v>1</v>"};
    if (r % 13 == 0) return std::pair<std::string, std::string>{" s=\"1\"", ""};
    if (r % 7 == 0) return text(static_cast<int>(r % 4));
    return number(r % 5 == 0 ? r : 7, r % 11 == 0 ? " s=\"3\"" : "");
  }
  // Row 2500 is the one new value in this column. It lies outside two_targets but inside a zone
  // that runs to row 3000.
  if (c == 3) return number(r % 2500 == 0 ? 9 : 4);
  if (c >= 300 && r <= 10) return number(c % 3);
  return std::nullopt;
};

INSTANTIATE_TEST_SUITE_P(
    Workbooks, BothRoads,
    ::testing::Values(
        RoadCase{
            "one_sheet_mixed", {grid(3000, {1, 3, 301, 305, 800}, kMixed)}, {{0, two_targets()}}},
        // One target over column C of two sheets: the sample and the first
        // occurrences carry over from s1 to s2 on both roads.
        RoadCase{
            "two_sheets_one_target",
            {grid(1990, {3}, [](std::int64_t, std::int64_t) { return number(7); }),
             grid(60, {3}, [](std::int64_t r, std::int64_t) { return number(r == 40 ? 9 : 7); })},
            {{0, zone("s1", 1, 3, 1048576, 3)}, {1, zone("s2", 1, 3, 1048576, 3)}}},
        RoadCase{"sheets_without_zones",
                 {grid(10, {1}, kMixed), grid(10, {1}, kMixed), grid(10, {1}, kMixed)},
                 {{1, zone("s2", 1, 1, 10, 1)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexValuesTest, TwoSheetTargetSamplesAcrossSheets) {
  open({grid(2000, {3}, [](std::int64_t, std::int64_t) { return number(7); }),
        grid(50, {3}, [](std::int64_t r, std::int64_t) { return number(r == 20 ? 9 : 7); })});
  sf_->use_index = true;
  auto contexts =
      contexts_for(2, {{0, zone("s1", 1, 3, 1048576, 3)}, {1, zone("s2", 1, 3, 1048576, 3)}});
  const auto got = iter_xlsx_values(*sf_, contexts).collect();
  // The first sheet fills the sample with its 2000 cells. In s2 the 7 is already known, so row 20
  // with its 9 is the only addition.
  ASSERT_EQ(got.size(), 2001u);  // s2 adds only its new value
  EXPECT_EQ(got.back().where(), (Where{"s2", 20, 3}));
}

TEST_F(IndexValuesTest, OrderedAndByColumnYieldTheSameValues) {
  SheetsFile& sf = open({grid(3000, {1, 3, 301, 305, 800}, kMixed)});
  auto contexts = contexts_for(1, {{0, two_targets()}});
  auto ordered = described(index_values(sf, contexts, true).collect());
  auto by_column = described(iter_index_values_by_column(sf, contexts).collect());
  // Shows that the two orders really differ here; otherwise the comparison after sorting would say
  // nothing about order.
  EXPECT_NE(ordered, by_column);
  std::sort(ordered.begin(), ordered.end());
  std::sort(by_column.begin(), by_column.end());
  EXPECT_EQ(ordered, by_column);
}

TEST_F(IndexValuesTest, LazyAndRepeatedRequestsReadNothingAgain) {
  SheetsFile& sf = open({grid(3000, {1, 3}, kMixed)});
  auto contexts = contexts_for(1, {{0, zone("s1", 1, 1, 3000, 3)}});
  auto pass = index_values(sf, contexts, true);
  // Creating the pass builds no index. The work starts when values are drawn from it.
  EXPECT_TRUE(sf.indexes.empty());
  const auto first = described(pass.collect());
  ASSERT_EQ(sf.indexes.size(), 1u);
  const ColumnIndex* index = &sf.indexes.begin()->second;
  const std::uint64_t lists = sf.candidates_made;
  const std::size_t values = sf.cell_values.begin()->second.size();
  EXPECT_EQ(lists, 2u);  // columns A and C; B holds no cell

  const auto again = described(index_values(sf, contexts, true).collect());
  // The address is compared, not the contents: the second pass must use the stored index and not
  // build an equal one.
  EXPECT_EQ(again, first);
  EXPECT_EQ(&sf.indexes.begin()->second, index);
  EXPECT_EQ(sf.candidates_made, lists);
  EXPECT_EQ(sf.cell_values.begin()->second.size(), values);

  // The same stored list is handed out again.
  const ColumnIndex& idx = column_index(sf, contexts[0].part);
  // Both calls return shared pointers, so equality here means one and the same list.
  EXPECT_EQ(index_candidates(sf, contexts[0].part, idx, *contexts[0].zones, 1),
            index_candidates(sf, contexts[0].part, idx, *contexts[0].zones, 1));

  sf.close();
  EXPECT_TRUE(sf.indexes.empty());
  EXPECT_TRUE(sf.candidates.empty());
  EXPECT_TRUE(sf.cell_values.empty());
  EXPECT_TRUE(sf.cell_norms.empty());
}

TEST_F(IndexValuesTest, ZoneChangesWalkOnlyTheColumnsTheyChange) {
  SheetsFile& sf =
      open({grid(100, {1, 2, 3, 4}, [](std::int64_t r, std::int64_t) { return number(r); })});
  auto narrow = contexts_for(1, {{0, zone("s1", 1, 1, 100, 2)}});
  index_values(sf, narrow, true).collect();
  // One list each for columns A and B. Columns C and D have cells but lie outside the zone.
  EXPECT_EQ(sf.candidates_made, 2u);
  // One column wider: only column C is new.
  auto wider = contexts_for(1, {{0, zone("s1", 1, 1, 100, 3)}});
  index_values(sf, wider, true).collect();
  EXPECT_EQ(sf.candidates_made, 3u);
  // Other rows change the spans of every column.
  auto rows = contexts_for(1, {{0, zone("s1", 2, 1, 100, 3)}});
  index_values(sf, rows, true).collect();
  // Starting at row 2 instead of 1 gives columns A, B and C new spans, so three lists are added to
  // the earlier three.
  EXPECT_EQ(sf.candidates_made, 6u);
}

TEST_F(IndexValuesTest, AColumnKeepsOnlyItsLatestCandidateLists) {
  SheetsFile& sf = open({grid(50, {1}, [](std::int64_t r, std::int64_t) { return number(r); })});
  const ColumnIndex& idx = column_index(sf, "xl/worksheets/sheet1.xml");
  std::vector<std::shared_ptr<const CandidateList>> held;
  // Each pass of the loop moves the last row by one and so asks for different spans, twice as many
  // as a column may keep. The final last row, 9 + 2 * MAX_SPANS_PER_COLUMN, has to stay within the
  // grid's 50 rows, or the size expected of the last list would be wrong.
  for (std::int64_t last = 10; last < 10 + 2 * static_cast<std::int64_t>(MAX_SPANS_PER_COLUMN);
       ++last) {
    held.push_back(
        index_candidates(sf, "xl/worksheets/sheet1.xml", idx, zone("s1", 1, 1, last, 1), 1));
  }
  // Half of the lists made have been dropped from the workbook; the shared pointers in held keep
  // those alive.
  EXPECT_EQ(sf.candidates.size(), MAX_SPANS_PER_COLUMN);
  // A list let go stays whole for whoever holds it.
  EXPECT_EQ(held.front()->size(), 10u);
  EXPECT_EQ(held.back()->size(), 9u + 2 * MAX_SPANS_PER_COLUMN);
}

TEST_F(IndexValuesTest, CandidatesAndColumns) {
  // Column A: 2,000 empty styled cells, then five cells of one text; C: a
  // formula column; wide range over columns 300..900 with cells in three.
  SheetsFile& sf = open({grid(
      2005, {1, 3, 310, 320, 330},
      [](std::int64_t r, std::int64_t c) -> std::optional<std::pair<std::string, std::string>> {
        if (c == 1)
          return r <= 2000 ? std::pair<std::string, std::string>{" s=\"1\"", ""} : text(0);
        if (c == 3) return std::pair<std::string, std::string>{"", "<f>A1</f>"};
        if (r == 1) return number(c);
        return std::nullopt;
      })});
  SheetZones zones("s1");
  zones.add(0, "z1", 1, 1, 2005, 5);
  zones.add(1, "w", 1, 300, 10, 900);
  zones.finish();
  const ColumnIndex& idx = column_index(sf, "xl/worksheets/sheet1.xml");
  // Only columns that hold cells are listed, not all 601 of the wide range. The formula column C
  // is among them, although it yields no candidates.
  EXPECT_EQ(zone_columns(idx, zones), (std::vector<std::int64_t>{1, 3, 310, 320, 330}));
  // A wide range is kept apart from the ordinary spans, so column 310, which z1 does not reach,
  // has no spans at all.
  EXPECT_EQ(column_spans(zones, 310).wide.size(), 1u);
  EXPECT_TRUE(column_spans(zones, 310).spans.empty());
  // The 2000 empty cells use up the whole sample, so of the five equal texts only the first, in
  // row 2001, is added.
  EXPECT_EQ(index_candidates(sf, "xl/worksheets/sheet1.xml", idx, zones, 1)->size(), 2001u);
  EXPECT_TRUE(index_candidates(sf, "xl/worksheets/sheet1.xml", idx, zones, 3)->empty());

  auto contexts = contexts_for(1, {{0, zones}});
  const auto got = index_values(sf, contexts, true).collect();
  ASSERT_EQ(got.size(), 4u);  // the text once, and the three wide columns
  // Values come by row before column: the wide columns in row 1 precede column A's only value in
  // row 2001.
  EXPECT_EQ(got[0].where(), (Where{"s1", 1, 310}));
  EXPECT_EQ(got[3].where(), (Where{"s1", 2001, 1}));
}

TEST_F(IndexValuesTest, FailuresPassAndKeepNothing) {
  // An unknown cell type outside every zone still fails the index build.
  SheetsFile& sf = open(
      {worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"Z1\" t=\"q\"><v>1</v></c></row>")});
  auto contexts = contexts_for(1, {{0, zone("s1", 1, 1, 1, 1)}});
  // Creating the pass succeeds; the error comes with the first value asked for, and the half-built
  // index is not stored.
  auto pass = index_values(sf, contexts, true);
  EXPECT_MORVA_ERROR(pass.next(), ErrorCode::FILE_CORRUPT, "bad_cell_type");
  EXPECT_TRUE(sf.indexes.empty());

  auto missing = contexts;
  missing[0].part = "xl/worksheets/none.xml";
  auto gone = index_values(sf, missing, true);
  EXPECT_MORVA_ERROR(gone.next(), ErrorCode::FILE_CORRUPT, "missing_part", "xl/worksheets");

  // A shared-string index past the table: nothing kept for that cell.
  SheetsFile& sf2 = open({worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>")});
  // The same contexts fit the new workbook, because its only sheet has the same part name.
  auto pass2 = index_values(sf2, contexts, true);
  EXPECT_MORVA_ERROR(pass2.next(), ErrorCode::FILE_CORRUPT, "bad_shared_string_index", "worksheet");
  // The part may have no entry yet or an empty one; both mean that the failed cell was not stored.
  EXPECT_TRUE(sf2.cell_values.empty() || sf2.cell_values.begin()->second.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
