// The column index: distinct cells per column, walks in sheet order, wipe.
#include "morva/core/formats/sheets/xlsx/colindex.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// The source is gone when this returns, while the tests go on reading attributes and bodies from
// the index.
ColumnIndex index_of(std::string_view rows) {
  io::StringSource src("<worksheet><sheetData>" + std::string(rows) + "</sheetData></worksheet>");
  return build(src);
}

// Drains a walk into a vector, so that its order and its length can be compared.
std::vector<IndexedCell> all(base::Pull<IndexedCell> cells) {
  return cells.collect();
}

TEST(ColumnIndex, EmptySheet) {
  const ColumnIndex index = index_of("");
  EXPECT_EQ(index.count, 0);
  EXPECT_TRUE(index.columns().empty());
  // Asking for columns that hold no cells gives an empty walk and no error, and so does an empty
  // list of columns.
  EXPECT_TRUE(all(index.walk({1, 2})).empty());
  EXPECT_TRUE(all(index.walk({})).empty());
}

TEST(ColumnIndex, DistinctByColumnTypeStyleAndContent) {
  const ColumnIndex index = index_of(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\" s=\"1\"><v>0</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\" x=\"1\"><v>0</v></c><c r=\"B3\"><v>0</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"></c></row>"
      "<row r=\"5\"><x:c r=\"A5\"/><c r=\"B5\"><f>1+1</f><v>2</v></c></row>");
  // count is the number of cells read, ten, while the list of distinct cells has just seven
  // entries.
  EXPECT_EQ(index.count, 10);
  EXPECT_EQ(index.columns(), (std::vector<std::int64_t>{1, 2}));
  // A1, A2, A3 share one entry (A3 differs only in another attribute); B1,
  // B2 (style), B3 (type) are three; A4/A5 one (prefix is not in the key),
  // B4 (empty content), B5 (formula).
  EXPECT_EQ(index.ids.at(1), (std::vector<std::uint32_t>{0, 0, 0, 4, 4}));
  // rows and ids run side by side: the entry at one position in both describes one cell. The ids
  // are positions in index.cells, given out in the order of first appearance across all columns.
  EXPECT_EQ(index.rows.at(1), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(index.ids.at(2), (std::vector<std::uint32_t>{1, 2, 3, 5, 6}));
  ASSERT_EQ(index.cells.size(), 7u);
  EXPECT_EQ(index.cells[0].attrs, " r=\"A1\" t=\"s\"");
  EXPECT_EQ(index.cells[0].type, CellType::SHARED_STRING);
  EXPECT_EQ(index.cells[2].style, 1);
  // A missing body and an empty one stay separate entries here, although the cell digest treats
  // them as equal.
  EXPECT_EQ(index.cells[4].body, std::nullopt);
  EXPECT_EQ(index.cells[5].body, "");
  EXPECT_TRUE(index.cells[6].formula);
  EXPECT_FALSE(index.cells[0].formula);
}

TEST(ColumnIndex, WalkGoesByRowThenColumn) {
  const ColumnIndex index = index_of(
      "<row r=\"1\"><c r=\"B1\"/></row><row r=\"3\"><c r=\"B3\"/><c r=\"E3\"/></row>"
      "<row r=\"4\"><c r=\"E4\"/></row>");
  // The columns are asked for out of order, and 9 has no cells. The walk still goes by row first,
  // so B3 comes before E3 and both before E4.
  const auto both = all(index.walk({5, 2, 9}));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  for (const auto& c : both) at.emplace_back(c.row, c.col);
  EXPECT_EQ(at,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {3, 2}, {3, 5}, {4, 5}}));
  EXPECT_EQ(all(index.walk({5})), all(index.column(5)));
  EXPECT_EQ(all(index.walk({5})).size(), 2u);
}

TEST(ColumnIndex, TokenKeepsTheFirstOccurrenceBytes) {
  const ColumnIndex index =
      index_of("<row r=\"7\"><c r=\"A7\" s=\"3\" t=\"s\"><v>12</v></c></row>");
  // One entry can stand for many cells, so the caller supplies the position. The attributes still
  // say A7, from the first occurrence, and must not be taken for the place of the token.
  const CellToken t = index.cells[0].token(1, 1);
  EXPECT_EQ(t.row, 1);
  EXPECT_EQ(t.col, 1);
  EXPECT_EQ(t.attrs, " r=\"A7\" s=\"3\" t=\"s\"");
  EXPECT_EQ(t.type(), CellType::SHARED_STRING);
  EXPECT_EQ(t.style(), 3);
  EXPECT_EQ(t.raw_value(), "12");
}

TEST(ColumnIndex, WipeKeepsOnlyTheCount) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) {
    rows += "<row>";
    for (int c = 0; c < 10; ++c) rows += "<c><v>" + std::to_string(r * c) + "</v></c>";
    rows += "</row>";
  }
  ColumnIndex index = index_of(rows);
  EXPECT_EQ(index.count, 1000);
  index.wipe();
  EXPECT_TRUE(index.cells.empty());
  EXPECT_TRUE(index.rows.empty());
  EXPECT_TRUE(index.ids.empty());
  EXPECT_TRUE(index.columns().empty());
  EXPECT_TRUE(all(index.walk({1, 2})).empty());
  // The count survives the wipe, so the size of the sheet can still be reported after the cell
  // data is gone.
  EXPECT_EQ(index.count, 1000);
}

TEST(ColumnIndex, FailuresPassAndPrintedFormsHoldNoData) {
  // The unknown type fails while the index is being built, since the type is part of what makes an
  // entry distinct.
  EXPECT_MORVA_ERROR(index_of("<row><c t=\"x\"><v>1</v></c></row>"), ErrorCode::FILE_CORRUPT,
                     "bad_cell_type", morva::testing::NO_PART);
  EXPECT_MORVA_ERROR(index_of("<row><c r=\"XFE1\"/></row>"), ErrorCode::FILE_CORRUPT,
                     "cell_out_of_range", morva::testing::NO_PART);
  const ColumnIndex index = index_of("<row><c r=\"A1\" t=\"s\"><v>secret</v></c></row>");
  std::ostringstream os;
  os << index << " " << index.cells[0];
  // The printed forms give counts, type and style, but neither the attributes nor the value
  // "secret".
  EXPECT_EQ(os.str(), "ColumnIndex(count=1) Distinct(prefix='', formula=False, type=s, style=0)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
