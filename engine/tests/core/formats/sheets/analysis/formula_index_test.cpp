/*
 * Writes small worksheets as XML strings, indexes them, and checks which runs of alike formulas
 * come out and how many formulas were counted. The string helpers nest: cells go into rows, rows
 * into a sheet, and the sheet is indexed as "s1". The table test compares columns, row ranges and
 * the count; the tests after it look at kinds, functions, resolved sheets, segment sizes and
 * errors. The last test goes below the index, to the function that finds a formula element in a
 * cell's body.
 */
#include "morva/core/formats/sheets/analysis/formula_index.hpp"

#include <gtest/gtest.h>

#include "morva/core/io/source.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::formulas {
namespace MORVA_TEST_FILE {

// The rows are pasted in as they are, so callers must pass well-formed, already escaped markup. An
// empty string gives a worksheet with an empty sheetData.
std::string sheet_xml(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

// Neither argument is escaped: an ampersand or quote in a formula has to arrive as an entity, as
// in EscapedTextAndSheetNamesByFolding.
std::string formula_cell(const std::string& ref, const std::string& f) {
  return "<c r=\"" + ref + "\"><f>" + f + "</f><v>0</v></c>";
}

std::string row(std::int64_t r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// C2:C<last> holding A<n>+B<n>, with the rows in `gaps` left without one.
std::string filled_down(std::int64_t last, std::set<std::int64_t> gaps = {}) {
  std::string rows;
  for (std::int64_t r = 2; r <= last; ++r) {
    const std::string n = std::to_string(r);
    std::string cells = "<c r=\"A" + n + "\"><v>1</v></c>";
    // A gap row still exists and still has its A cell; only the formula in C is missing. With
    // `last` 1000 and a gap at 500, that leaves 998 formulas in two runs, 2..499 and 501..1000.
    if (!gaps.count(r)) cells += formula_cell("C" + n, "A" + n + "+B" + n);
    rows += row(r, cells);
  }
  return sheet_xml(rows);
}

// The lambda owns its copy of the XML and makes a new source on each call, so the entry outlives
// the caller's string and can be opened again from the start.
SheetEntry entry(const std::string& id, const std::string& name, std::string xml) {
  return SheetEntry{id, name,
                    [xml = std::move(xml)] { return std::make_unique<io::StringSource>(xml); }};
}

// Goes through build_index, as the multi-sheet tests do, so a formula that names Sheet1 could be
// resolved too.
FormulaIndex index_of(const std::string& xml) {
  return build_index({entry("s1", "Sheet1", xml)});
}

// Only the position of a run. Comparing this instead of FormulaRun keeps kinds, functions and
// shapes out of the table's expected values.
struct RunRows {
  std::int64_t col, row1, row2;
  friend bool operator==(const RunRows&, const RunRows&) = default;
};
// Found by GoogleTest through the argument's namespace, so it has to stay beside RunRows; a failed
// comparison then prints runs such as (3, 2..499).
std::ostream& operator<<(std::ostream& os, const RunRows& r) {
  return os << "(" << r.col << ", " << r.row1 << ".." << r.row2 << ")";
}
// Keeps the order of idx.runs, so an expected list fixes the order of the runs as well as their
// ranges.
std::vector<RunRows> rows_of(const FormulaIndex& idx) {
  std::vector<RunRows> out;
  for (const FormulaRun& r : idx.runs) out.push_back({r.col, r.row1, r.row2});
  return out;
}

// `formulas` is the number of single cells, not of runs: one run over rows 2 to 1000 counts 999.
struct RunCase {
  const char* name;
  std::string xml;
  std::vector<RunRows> runs;
  std::int64_t formulas;
};

class RunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTable, RunsAndCount) {
  const RunCase& c = GetParam();
  const FormulaIndex idx = index_of(c.xml);
  EXPECT_EQ(rows_of(idx), c.runs);
  EXPECT_EQ(idx.formulas, c.formulas);
}

// One shared group in which only C2 carries the formula text. C3 to C50 name the group by si="0"
// and have no text, so their shape has to come from the master. Master and 48 followers make the
// 49 formulas of the table.
std::string shared_down() {
  std::string rows = row(2, "<c r=\"C2\"><f t=\"shared\" ref=\"C2:C50\" si=\"0\">A2+B2</f></c>");
  for (int r = 3; r <= 50; ++r) {
    rows += row(r, "<c r=\"C" + std::to_string(r) + "\"><f t=\"shared\" si=\"0\"/><v>3</v></c>");
  }
  return sheet_xml(rows);
}

std::string three_blocks() {
  std::string rows;
  for (int r = 2; r <= 20; ++r) {
    const std::string n = std::to_string(r);
    // Row 11 gets another shape in the same column, which cuts the fill into 2..10, 11..11 and
    // 12..20. The outer parts have equal shapes but are not joined across it: 9 + 1 + 9 = 19
    // formulas in three runs.
    rows += row(r, formula_cell("C" + n, r == 11 ? "A" + n + "*2" : "A" + n + "+B" + n));
  }
  return sheet_xml(rows);
}

std::string absolute_down() {
  std::string rows;
  for (int r = 2; r <= 30; ++r) {
    const std::string n = std::to_string(r);
    // $A$1 stays fixed while B<n> moves with its row, so seen from its own cell each formula has
    // the same shape. Rows 2 to 30 of column D therefore form one run of 29.
    rows += row(r, formula_cell("D" + n, "$A$1+B" + n));
  }
  return sheet_xml(rows);
}

// Different functions, but both are text formulas that read the cell to their left. Kind and shape
// agree, and that is enough for one run.
std::string left_right() {
  return sheet_xml(row(2, formula_cell("B2", "LEFT(A2,1)")) +
                   row(3, formula_cell("B3", "RIGHT(A3,1)")));
}

// Runs are written {column, first row, last row}, both rows inclusive. In unknown_group, C2
// precedes any master and drops out, while C4 follows the master in C3, giving the run 3..4 and a
// count of 2. An empty document yields an empty index, not an error.
INSTANTIATE_TEST_SUITE_P(
    Worksheets, RunTable,
    ::testing::Values(
        RunCase{"filled_down", filled_down(1000), {{3, 2, 1000}}, 999},
        RunCase{"gap_at_500", filled_down(1000, {500}), {{3, 2, 499}, {3, 501, 1000}}, 998},
        RunCase{"shared_master_first", shared_down(), {{3, 2, 50}}, 49},
        RunCase{
            "another_shape_between", three_blocks(), {{3, 2, 10}, {3, 11, 11}, {3, 12, 20}}, 19},
        RunCase{"absolute_part_kept", absolute_down(), {{4, 2, 30}}, 29},
        RunCase{"same_kind_and_shape", left_right(), {{2, 2, 3}}, 2},
        RunCase{"no_formulas", sheet_xml(row(1, "<c r=\"A1\"><v>1</v></c>")), {}, 0},
        RunCase{"empty_input", "", {}, 0},
        // A follower before its master, or of a group never defined, is
        // neither indexed nor counted.
        RunCase{"unknown_group",
                sheet_xml(row(2, "<c r=\"C2\"><f t=\"shared\" si=\"7\"/></c>") +
                          row(3, "<c r=\"C3\"><f t=\"shared\" si=\"0\">A3</f></c>") +
                          row(4, "<c r=\"C4\"><f t=\"shared\" si=\"0\"/></c>")),
                {{3, 3, 4}},
                2},
        // A row across runs in a row: one run per column.
        RunCase{"filled_right",
                sheet_xml(row(2, formula_cell("B2", "A2") + formula_cell("C2", "B2"))),
                {{2, 2, 2}, {3, 2, 2}},
                2}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is not a union over the run: RIGHT from B3 leaves no trace. A reader of `functions`
// learns what the first cell calls, not what each cell calls.
TEST(FormulaIndexTest, RunKeepsFirstFormulasFunctions) {
  const FormulaIndex idx = index_of(left_right());
  ASSERT_EQ(idx.runs.size(), 1u);
  EXPECT_EQ(idx.runs[0].functions, (std::vector<std::string>{"LEFT"}));
  EXPECT_EQ(idx.runs[0].kind, FormulaKind::TEXT);
}

// The expected position comes from counting alone: 300 plain rows put the formula in row 301, and
// it is the second cell of that row, so column 2.
TEST(FormulaIndexTest, RowsWithoutNumbersCountAcrossFormulaFreeSegments) {
  // Rows without "r" and cells without references; the first segments hold
  // no formula element at all, so only their row tags carry the count on.
  std::string rows;
  for (int r = 1; r <= 300; ++r) rows += "<row><c><v>1</v></c></row>";
  rows += "<row><c><v>1</v></c><c><f>A301*2</f></c></row>";
  // One plain row is 26 characters, so at 64 the text falls into many segments without a formula.
  // The result must not depend on the segment size. Index and source are made anew in each pass,
  // so no pass sees what an earlier one left.
  for (std::size_t chunk : {64u, 1000u, 0u}) {
    FormulaIndex idx;
    io::StringSource src(sheet_xml(rows));
    // Called directly because the chunk size is passed here. The name map can be empty, as A301*2
    // names no sheet.
    index_sheet(src, "s1", {}, idx, chunk);
    ASSERT_EQ(idx.runs.size(), 1u) << chunk;
    EXPECT_EQ(idx.runs[0].row1, 301) << chunk;
    EXPECT_EQ(idx.runs[0].col, 2) << chunk;
  }
}

// The formulas must be unescaped before they are classified: B2 becomes A2&"x", a text join, and
// C2 becomes IF(A2<>"no",1,0), a comparison with a text. In D2, 'sales' has to find Sales, and
// STRASSE has to find Straße, because ß folds to ss.
TEST(FormulaIndexTest, EscapedTextAndSheetNamesByFolding) {
  const std::string xml =
      sheet_xml(row(2, formula_cell("B2", "A2&amp;&quot;x&quot;") +
                           formula_cell("C2", "IF(A2&lt;&gt;&quot;no&quot;,1,0)") +
                           formula_cell("D2", "'sales'!A1+STRASSE!A1")));
  const FormulaIndex idx =
      build_index({entry("s1", "Sheet1", xml), entry("s2", "Sales", sheet_xml("")),
                   entry("s3", "Straße", sheet_xml(""))});
  ASSERT_EQ(idx.runs.size(), 3u);
  EXPECT_EQ(idx.runs[0].kind, FormulaKind::TEXT);
  EXPECT_EQ(idx.runs[1].kind, FormulaKind::MATCH);
  // Both references must have resolved before they are indexed; one to an unknown sheet would be
  // missing from the shape.
  ASSERT_EQ(idx.runs[2].shape.size(), 2u);
  EXPECT_EQ(idx.runs[2].shape[0].sheet, "s2");
  EXPECT_EQ(idx.runs[2].shape[1].sheet, "s3");
}

// Both sheets use si="0", but the follower stands in s2 and the master in s1. Carrying the groups
// over from sheet to sheet would count 2 formulas and invent a run in s2.
TEST(FormulaIndexTest, SharedGroupsBelongToOneWorksheet) {
  const std::string master = sheet_xml(row(2, "<c r=\"C2\"><f t=\"shared\" si=\"0\">A2</f></c>"));
  const std::string follower = sheet_xml(row(3, "<c r=\"C3\"><f t=\"shared\" si=\"0\"/></c>"));
  const FormulaIndex idx = build_index({entry("s1", "A", master), entry("s2", "B", follower)});
  EXPECT_EQ(idx.formulas, 1);
  EXPECT_EQ(rows_of(idx), (std::vector<RunRows>{{3, 2, 2}}));
}

// The elements carry a namespace prefix, and the byte \xff in the formula is not valid UTF-8.
// Neither may hide the formula or change its kind.
TEST(FormulaIndexTest, PrefixedElementsAndInvalidUtf8) {
  const std::string xml =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<x:sheetData><x:row r=\"4\"><x:c r=\"B4\"><x:f>LEFT(A4\xff,1)</x:f></x:c></x:row>"
      "</x:sheetData></x:worksheet>";
  const FormulaIndex idx = index_of(xml);
  ASSERT_EQ(idx.runs.size(), 1u);
  EXPECT_EQ(idx.runs[0].kind, FormulaKind::TEXT);
  EXPECT_EQ(idx.runs[0].row1, 4);
}

TEST(FormulaIndexTest, TokenizerFailuresPass) {
  // The cell reference lies past the last row, 1048576, although its row tag says 1. The index
  // lets the error through and does not skip the cell.
  EXPECT_MORVA_ERROR(index_of(sheet_xml("<row r=\"1\"><c r=\"A2000000\"><f>1</f></c></row>")),
                     ErrorCode::FILE_CORRUPT, "cell_out_of_range");
  // A character reference no text can hold, in a formula's text.
  EXPECT_MORVA_ERROR(index_of(sheet_xml(row(1, formula_cell("A1", "&#x110000;+B1")))),
                     ErrorCode::FILE_CORRUPT, "bad_char_ref");
}

TEST(FormulaElementTest, Forms) {
  struct Case {
    const char* body;
    std::optional<std::string> attrs;  // none: no element found
    std::optional<std::string> text;
  };
  // The name must be exactly f, with or without a prefix, so fx is not taken. An element that is
  // never closed is not found at all, while a self-closing one is found without a text. That
  // difference is how a shared follower is told from a formula with text.
  const Case cases[] = {
      {"<f>A1</f><v>1</v>", "", "A1"},
      {"<f t=\"shared\" si=\"0\"/><v>1</v>", " t=\"shared\" si=\"0\"", std::nullopt},
      {"<f/>", "", std::nullopt},
      {"<x:f ref=\"A1\">B\n2</x:f>", " ref=\"A1\"", "B\n2"},
      {"<f>A1", std::nullopt, std::nullopt},
      {"<fx>1</fx>", std::nullopt, std::nullopt},
      // The greedy attribute run takes the "/" while a close tag follows.
      {"<f a=\"1\"/>x</f>", " a=\"1\"/", "x"},
  };
  for (const Case& c : cases) {
    const auto el = detail::formula_element(c.body);
    // Has to be an ASSERT: the lines below read both optionals, and a mismatch would dereference
    // an empty one.
    ASSERT_EQ(el.has_value(), c.attrs.has_value()) << c.body;
    if (!el) continue;
    EXPECT_EQ(std::string(el->attrs), *c.attrs) << c.body;
    // Compared as optionals, so that a missing text and a present one can't pass for each other.
    EXPECT_EQ(el->text ? std::optional<std::string>(std::string(*el->text)) : std::nullopt, c.text)
        << c.body;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::formulas
