/*
 * Checks the sheet reader from its smallest helpers up to whole cell sequences: references and
 * integer text, printed records, the sheet header, then iteration over cells. The helpers are
 * called directly and fail without a part, while anything read through a package fails with the
 * folder `xl/worksheets`. For iteration, `cells_of` wraps row markup in a worksheet, packs it and
 * drains the reader, so a test sees either all cells or the error that stopped them.
 */
#include "morva/core/formats/sheets/xlsx/reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/progress.hpp"
#include "test_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using testing::open_members;
using testing::worksheet;

// Its folder is what the expected errors below carry.
constexpr const char* kPart = "xl/worksheets/sheet1.xml";

// ---- references ----------------------------------------------------------------

TEST(CellRefs, ColumnLettersRoundTrip) {
  // Letters count in base 26 without a zero digit: `ZZ` is 26 * 26 + 26 = 702 and `AAA` follows at
  // 703. `XFD` is 24 * 676 + 6 * 26 + 4 = 16384. Zero stands for no column and maps to the empty
  // string both ways.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"A", 1},     {"Z", 26},        {"AA", 27},     {"AZ", 52},     {"BA", 53},      {"ZZ", 702},
      {"AAA", 703}, {"XFD", MAX_COL}, {"XFE", 16385}, {"ZZZ", 18278}, {"AAAA", 18279}, {"", 0}};
  for (const auto& [letters, index] : cases) {
    EXPECT_EQ(col_to_index(letters), index) << letters;
    EXPECT_EQ(index_to_col(index), letters) << index;
  }
  // 18278 is 26 + 676 + 17576, so the loop covers every name of one to three letters.
  for (std::int64_t i = 1; i <= 18278; ++i) {
    ASSERT_EQ(col_to_index(index_to_col(i)), i);
  }
  EXPECT_EQ(index_to_col(-5), "");
  EXPECT_GT(col_to_index(std::string(40, 'Z')), MAX_COL);  // saturates, never wraps
}

TEST(CellRefs, RefColReadsLettersBeforeTheFirstDigit) {
  // This reading is lenient and returns 0 where it finds no column. It skips dollar signs and
  // stops at the first digit, so `A1B` gives 1, but it needs a digit and takes capitals only.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"$AB$12", 28}, {"A$B1", 28}, {"ab12", 0},      {"12", 0},  {"AB", 0},
      {"", 0},        {"A1B", 1},   {"AAAA1", 18279}, {"A 1", 0}, {"XFD1048576", MAX_COL}};
  for (const auto& [ref, col] : cases) {
    EXPECT_EQ(ref_col(ref), col) << ref;
  }
  EXPECT_GT(ref_col(std::string(40, 'Z') + "1"), MAX_COL);
}

TEST(CellRefs, ParseRef) {
  // `parse_ref` returns row before column and accepts lowercase letters. It checks form, not sheet
  // bounds: row 0 and column 16385 both pass, so range checks are left to the caller.
  const std::tuple<const char*, std::int64_t, std::int64_t> good[] = {
      {"B12", 12, 2},
      {"$b$12", 12, 2},
      {"b12", 12, 2},
      {"A0", 0, 1},
      {"A007", 7, 1},
      {"XFE1", 1, 16385},
      {"$XFD$1048576", MAX_ROW, MAX_COL}};
  for (const auto& [ref, row, col] : good) {
    EXPECT_EQ(parse_ref(ref), std::make_pair(row, col)) << ref;
  }
  // The whole text must match: no spaces, one dollar sign at most before each half, no more than
  // three letters, and a row that fits the integer type.
  for (const char* bad : {"", "12", "A", "AAAA1", "$$B12", "B$$12", " B12", "B12 ", "B 12", "B-1",
                          "B99999999999999999999999"}) {
    EXPECT_MORVA_ERROR(parse_ref(bad), ErrorCode::FILE_CORRUPT, "bad_cell_ref", NO_PART) << bad;
  }
}

TEST(CellRefs, IntegerTextIsAsciiDigitsOnly) {
  // Surrounding whitespace and a sign are allowed. Overflow is distinct from invalid text and
  // leaves the nearest limit in the output, so a caller can still report the number as out of
  // range.
  const std::tuple<const char*, IntText, std::int64_t> cases[] = {
      {"12", IntText::OK, 12},
      {" -7\t", IntText::OK, -7},
      {"+0", IntText::OK, 0},
      {"1_000", IntText::INVALID, 0},
      {"\xef\xbc\x91\xef\xbc\x92", IntText::INVALID, 0},  // full-width 12
      {"1.5", IntText::INVALID, 0},
      {"", IntText::INVALID, 0},
      {"-", IntText::INVALID, 0},
      {"99999999999999999999", IntText::OVERFLOW, INT64_MAX},
      {"-99999999999999999999", IntText::OVERFLOW, INT64_MIN},
  };
  for (const auto& [text, status, value] : cases) {
    std::int64_t got = 0;
    EXPECT_EQ(parse_int_text(text, got), status) << text;
    // For invalid text the output is not part of the contract, so it is not compared.
    if (status != IntText::INVALID) {
      EXPECT_EQ(got, value) << text;
    }
    // int_text takes exactly the OK texts; the others are damaged files.
    const std::string_view given = text;  // a lambda cannot capture a binding
    if (status == IntText::OK) {
      EXPECT_EQ(int_text(given), value) << text;
    } else {
      EXPECT_MORVA_ERROR(int_text(given), ErrorCode::FILE_CORRUPT, "bad_integer", NO_PART) << text;
    }
  }
}

TEST(CellRecords, PrintedFormsShowNoValues) {
  // The style is 3 and the shared index 4, so the printed `s=3` can only be the style.
  RawCell cell{12, 2, CellType::SHARED_STRING, 3, "Ada Lovelace", "SUM(A1)", 4};
  EXPECT_EQ(to_string(cell), "RawCell(B12, s, s=3, formula)");
  cell.value = "something else";
  EXPECT_EQ(to_string(cell), "RawCell(B12, s, s=3, formula)");
  // An empty formula still counts as one; only nullopt removes the word from the output.
  cell.formula = "";
  EXPECT_EQ(to_string(cell), "RawCell(B12, s, s=3, formula)");
  std::ostringstream os;
  os << RawCell{1, 1, CellType::NUMBER, 0, "42", std::nullopt, std::nullopt};
  EXPECT_EQ(os.str(), "RawCell(A1, n, s=0)");
  EXPECT_EQ(to_string(SheetHeader{"A1:D20", 3}), "SheetHeader(dimension='A1:D20', hidden_cols=3)");
  EXPECT_EQ(to_string(SheetHeader{}), "SheetHeader(dimension=None, hidden_cols=0)");
  for (const char* code : {"n", "s", "inlineStr", "str", "b", "e", "d"}) {
    EXPECT_EQ(to_string(cell_type_from_string(code)), code);
  }
  // Codes match exactly, with case and without trimming.
  for (const char* code : {"N", " n", "", "inlinestr"}) {
    EXPECT_FALSE(cell_type_from_code(code));
  }
}

// ---- read_header ---------------------------------------------------------------------

TEST(ReadHeader, DimensionAndHiddenColumns) {
  // The last `dimension` wins, and an absent reference differs from an empty one. In the long
  // case, columns 2 to 4 add 3, the reversed range adds 0, `true` without bounds adds 1, and
  // `TRUE` is not recognised: 4 in all. Overlapping ranges are counted twice, 3 + 2 = 5, and
  // nothing is capped at the sheet width.
  const std::tuple<std::string, std::optional<std::string>, std::int64_t> cases[] = {
      {"", std::nullopt, 0},
      {"<dimension/>", std::nullopt, 0},
      {"<dimension ref=\"\"/>", "", 0},
      {"<dimension ref=\"A1\"/><dimension ref=\"A1:D20\"/>", "A1:D20", 0},
      {"<cols><col min=\"2\" max=\"4\" hidden=\"1\"/><col min=\"5\" max=\"3\" hidden=\"1\"/>"
       "<col hidden=\"true\"/><col min=\"1\" max=\"9\" hidden=\"TRUE\"/>"
       "<col min=\"1\" max=\"9\" hidden=\"0\"/><col min=\"1\" max=\"9\"/></cols>",
       std::nullopt, 4},
      {"<cols><col min=\"1\" max=\"3\" hidden=\"1\"/></cols><cols><col min=\"2\" max=\"3\" "
       "hidden=\"1\"/></cols>",
       std::nullopt, 5},
      {"<cols><col min=\"1\" max=\"99999\" hidden=\"1\"/></cols>", std::nullopt, 99999},
  };
  for (const auto& [before, dimension, hidden] : cases) {
    // `before` is placed ahead of the cell data, the only region the header reader looks at.
    auto pkg = open_members({{kPart, worksheet("<row/>", before)}});
    EXPECT_EQ(read_header(pkg, kPart), (SheetHeader{dimension, hidden})) << before;
  }
  // Nothing after the start of the cell data is read, not even broken XML.
  auto late = open_members({{kPart, std::string("<worksheet xmlns=\"") + testing::kMainNs +
                                        "\"><sheetData><row/></sheetData><cols><col hidden=\"1\"/>"
                                        "</cols><broken"}});
  EXPECT_EQ(read_header(late, kPart), SheetHeader{});
  auto bad = open_members({{kPart, worksheet("", "<cols><col min=\"x\" hidden=\"1\"/></cols>")}});
  EXPECT_MORVA_ERROR(read_header(bad, kPart), ErrorCode::FILE_CORRUPT, "bad_cols", "xl/worksheets");
}

// ---- iter_cells --------------------------------------------------------------------------

std::vector<RawCell> cells_of(const std::string& rows, const SharedStrings& sst) {
  // The package stays alive in this function while the reader is drained. Errors pass through to
  // the caller, so the whole call can be wrapped in an error check.
  auto pkg = open_members({{kPart, worksheet(rows)}});
  auto reader = iter_cells(pkg, kPart, sst);
  std::vector<RawCell> out;
  while (auto cell = reader.next()) out.push_back(*cell);
  return out;
}

SharedStrings table_of(std::vector<std::string> texts) {
  return SharedStrings(std::move(texts), {});
}

TEST(IterCells, PositionsAndValues) {
  const auto sst = table_of({"zero", "one"});
  // A row without a number follows the previous row, and a cell without a reference follows the
  // previous cell. Empty cells are not returned but still take up a column.
  const auto cells = cells_of(
      "<row><c><v>1</v></c><c/><c><v>3</v></c></row>"                 // row 1: A, (B empty), C
      "<row r=\"10\"><c r=\"C10\"><v>x</v></c><c><v>y</v></c></row>"  // D10 after C10
      "<row><c r=\"B7\" t=\"s\" s=\"4\"><v>1</v></c></row>"           // its own reference: B7
      "<row r=\"5\"><c t=\"str\"><f>A1&amp;\"x\"</f><v>cached</v></c><c><f/></c>"
      "<c t=\"inlineStr\"><is><t>in</t><r><t>line</t></r><rPh><t>ph</t></rPh></is></c>"
      "<c t=\"inlineStr\"><is/></c><c t=\"inlineStr\"><v>kept</v></c>"
      "<c t=\"s\"><v></v></c><c t=\"b\"><v>1</v></c></row>",
      sst);
  std::vector<std::string> printed;
  for (const auto& c : cells) printed.push_back(to_string(c));
  // B1 and F5 are missing because they have neither a value nor a formula; B5 is kept for its
  // empty formula alone.
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "RawCell(A1, n, s=0)", "RawCell(C1, n, s=0)", "RawCell(C10, n, s=0)",
                         "RawCell(D10, n, s=0)", "RawCell(B7, s, s=4)",
                         "RawCell(A5, str, s=0, formula)", "RawCell(B5, n, s=0, formula)",
                         "RawCell(C5, inlineStr, s=0)", "RawCell(D5, inlineStr, s=0)",
                         "RawCell(E5, inlineStr, s=0)", "RawCell(G5, b, s=0)"}));
  EXPECT_EQ(cells[4].value, "one");
  // The index into the table is kept beside the text it was resolved to.
  EXPECT_EQ(cells[4].shared_index, 1);
  EXPECT_EQ(cells[5].formula, "A1&\"x\"");
  EXPECT_EQ(cells[5].value, "cached");
  EXPECT_EQ(cells[6].value, std::nullopt);
  EXPECT_EQ(cells[6].formula, "");
  // The runs `in` and `line` are joined, and the phonetic text in `rPh` is left out.
  EXPECT_EQ(cells[7].value, "inline");
  // An empty `is` gives an empty string, so the cell exists, unlike a cell with nothing in it.
  EXPECT_EQ(cells[8].value, "");
  // Without an `is` element, an inline string falls back to its `v`.
  EXPECT_EQ(cells[9].value, "kept");
  EXPECT_EQ(cells[10].value, "1");
}

// A cell's own reference places it even when it contradicts its row's
// number, in the XML reader and in the tokenizer alike; the row counter
// follows row tags only. The first case is the one python3-openpyxl was run
// on: it read (2,1) (7,2) (2,3) (9,1) (3,2) (4,1).
TEST(IterCells, ReferencesAgainstTheirRowPlaceCellsAsTheTokenizerDoes) {
  using Positions = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    std::string rows;
    Positions want;
  };
  const std::string v = "<v>1</v></c>";
  // In the first case B7 sits in row 2, yet the next cell without a reference is (2,3): the column
  // continues from B while the row still comes from the row tag. In the same way A9 does not move
  // the counter, so the following row is 4.
  const Case cases[] = {
      {.name = "references over and under their rows",
       .rows = "<row r=\"2\"><c r=\"A2\">" + v + "<c r=\"B7\">" + v + "<c>" + v +
               "</row><row><c r=\"A9\">" + v + "<c>" + v + "</row><row><c>" + v + "</row>",
       .want = {{2, 1}, {7, 2}, {2, 3}, {9, 1}, {3, 2}, {4, 1}}},
      {.name = "a reference back to an earlier row",
       .rows = "<row r=\"5\"><c r=\"C3\">" + v + "</row><row><c>" + v + "</row>",
       .want = {{3, 3}, {6, 1}}},
      {.name = "a row beyond the sheet whose cells are inside it",
       .rows = "<row r=\"2000000\"><c r=\"A5\">" + v + "</row>",
       .want = {{5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Positions parsed;
    // The cells are plain numbers, so an empty string table is enough.
    for (const RawCell& cell : cells_of(c.rows, SharedStrings())) {
      parsed.emplace_back(cell.row, cell.col);
    }
    EXPECT_EQ(parsed, c.want);
    // The tokenizer works on the bare worksheet text, with no package around it.
    io::StringSource src(worksheet(c.rows));
    Positions tokenized;
    for (const CellToken& token : iter_cell_tokens(src)) {
      tokenized.emplace_back(token.row, token.col);
    }
    EXPECT_EQ(tokenized, c.want);
  }
}

TEST(IterCells, CorruptCellsEndTheSequence) {
  const auto sst = table_of({"only"});
  // Lowercase `a1` is refused here although `parse_ref` accepts it. Bounds apply to empty cells
  // too: after XFD1 the next cell would be in column 16385. Row 1048577 is one past the last. A
  // row number too large for the integer type is out of range, not malformed.
  const std::pair<const char*, const char*> cases[] = {
      {"<row><c r=\"a1\"><v>1</v></c></row>", "bad_cell_ref"},
      {"<row><c r=\"12\"><v>1</v></c></row>", "bad_cell_ref"},
      {"<row><c r=\"XFE1\"><v>1</v></c></row>", "cell_out_of_range"},
      {"<row><c r=\"XFD1\"/><c/></row>", "cell_out_of_range"},  // empty cell at XFE
      {"<row r=\"0\"><c/></row>", "cell_out_of_range"},
      {"<row r=\"1048577\"><c><v>1</v></c></row>", "cell_out_of_range"},
      {"<row r=\"99999999999999999999999\"><c/></row>", "cell_out_of_range"},
      {"<row><c t=\"N\"/></row>", "bad_cell_type"},
      {"<row><c t=\"\"><v>1</v></c></row>", "bad_cell_type"},
      {"<row><c t=\"s\"><v>-1</v></c></row>", "bad_shared_string_index"},
      {"<row><c t=\"s\"><v>1.5</v></c></row>", "bad_shared_string_index"},
      {"<row><c t=\"s\"><v>1</v></c></row>", "bad_shared_string_index"},
  };
  for (const auto& c : cases) {
    const std::string rows = c.first;
    EXPECT_MORVA_ERROR(cells_of(rows, sst), ErrorCode::FILE_CORRUPT, c.second, "xl/worksheets")
        << rows;
  }
  // Row bounds are checked on cells, so an impossible row without cells passes silently.
  EXPECT_TRUE(cells_of("<row r=\"0\"/>", sst).empty());
  // Integer attributes that are no integers are damaged files, never engine faults.
  EXPECT_MORVA_ERROR(cells_of("<row r=\"x\"><c/></row>", sst), ErrorCode::FILE_CORRUPT, "bad_row",
                     "xl/worksheets");
  EXPECT_MORVA_ERROR(cells_of("<row><c s=\"1_0\"><v>1</v></c></row>", sst), ErrorCode::FILE_CORRUPT,
                     "bad_cell_style", "xl/worksheets");

  // After a failure the reader yields nothing more.
  auto pkg = open_members(
      {{kPart, worksheet("<row><c><v>1</v></c><c t=\"?\"/></row><row><c><v>2</v></c></row>")}});
  // The first cell arrives before the damaged one is reached. After the error the reader stays
  // finished, so the valid second row is never delivered.
  auto reader = iter_cells(pkg, kPart, sst);
  EXPECT_TRUE(reader.next().has_value());
  EXPECT_MORVA_ERROR(reader.next(), ErrorCode::FILE_CORRUPT, "bad_cell_type", "xl/worksheets");
  EXPECT_FALSE(reader.next().has_value());
}

TEST(IterCells, CancelIsCheckedEveryFiveThousandYieldedCells) {
  // Each row yields three cells and one empty one that is skipped, 6000 yielded out of 8000 in the
  // markup.
  std::string rows;
  for (int r = 1; r <= 2000; ++r)
    rows += "<row><c><v>1</v></c><c/><c><v>2</v></c><c><v>3</v></c></row>";
  auto pkg = open_members({{kPart, worksheet(rows)}});
  const SharedStrings sst;

  CancelToken token;
  // Cancelled before reading starts, yet the first `CHECK_EVERY` cells are still delivered,
  // because the token is looked at only when that count is reached.
  token.cancel();
  auto reader = iter_cells(pkg, kPart, sst, &token);
  int yielded = 0;
  EXPECT_MORVA_ERROR(
      [&] {
        while (reader.next()) ++yielded;
      }(),
      ErrorCode::CANCELLED, "");
  EXPECT_EQ(yielded, CHECK_EVERY);

  CancelToken counting;
  auto full = iter_cells(pkg, kPart, sst, &counting);
  int total = 0;
  while (full.next()) ++total;
  EXPECT_EQ(total, 6000);
  // The count is reported at the check, not at the end, so the cells after the only check reached
  // are not included.
  EXPECT_EQ(counting.items(), CHECK_EVERY);

  // The token is optional; without one, the same sheet is read to the end.
  auto unchecked = iter_cells(pkg, kPart, sst);
  total = 0;
  while (unchecked.next()) ++total;
  EXPECT_EQ(total, 6000);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
