/*
 * Parses single formulas and checks their kind, the functions noted, the references as seen from
 * the formula's cell, and the rectangles a run of such formulas reads. Each table case is parsed
 * at D5 of s1; the result then goes into a run over rows 5 to 9, so reads() works on what parse
 * really returned. The helpers build the expected references, with rows before columns. Separate
 * tests cover column letters, broken UTF-8, overlapping rectangles and the printed form.
 */
#include "morva/core/formats/sheets/analysis/formulas.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morva::core::formats::sheets::formulas {
namespace MORVA_TEST_FILE {

// An offset from the formula's own cell. Seen from D5 (row 5, column 4), A1 is rel(-4) for the row
// and rel(-3) for the column.
CoordPart rel(std::int32_t v) {
  return CoordPart{v, false};
}
// The row or column number itself, counted from 1, for a part written with $. It stays the same
// for each row of a run.
CoordPart abs_(std::int32_t v) {
  return CoordPart{v, true};
}
// No sheet is set, which means the sheet of the run itself; reads() fills in "s1" for these.
RefShape own(CoordPart r1, CoordPart c1, CoordPart r2, CoordPart c2) {
  return RefShape{std::nullopt, r1, c1, r2, c2};
}
// `sheet` is the id that the name resolved to, such as "s2", not the name in the formula.
RefShape on(const std::string& sheet, CoordPart r1, CoordPart c1, CoordPart r2, CoordPart c2) {
  return RefShape{sheet, r1, c1, r2, c2};
}

// Keys are folded names: lower case, ß as ss, and a doubled apostrophe reduced to one. So 'It''s'
// and 'IT''S' both give s4, and Straße gives s5. The host sheet s1 has no entry; references
// without a sheet name don't need one.
const SheetIds kIds = {{"data", "s2"},    {"sales", "s3"},  {"it's", "s4"},
                       {"strasse", "s5"}, {"sheet1", "s6"}, {"sheet3", "s7"}};

// The formulas of a run at D5 (row 5, column 4) of s1 covering rows 5 to 9.
struct Case {
  const char* formula;
  FormulaKind kind;
  // Not each call in the formula: the cases with SUM, IF, INDIRECT or LOG10 expect nothing for
  // them. Names come without their _xlfn. prefix.
  std::vector<std::string> functions;
  // In order of appearance, with repeats kept: A1+A1 gives two equal entries. Corners stay as
  // written, so B2:A1 begins with B2. References to unknown sheets or other workbooks are left
  // out.
  std::vector<RefShape> shape;
  // One rectangle per entry of `shape`, covering what rows 5 to 9 read together, with corners
  // sorted. $A1:B$2 reads rows 1 to 2 from row 5 and rows 2 to 5 from row 9, so 1 to 5. Only the
  // far edge is cut to the sheet: A9999999 gives rows 9999999 to 1048576, which is empty.
  std::vector<Rect> reads;
};

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, KindFunctionsShapeAndReads) {
  const Case& c = GetParam();
  // parse takes the row before the column, so 5, 4 is D5.
  const Parsed p = parse(c.formula, 5, 4, kIds);
  EXPECT_EQ(p.kind, c.kind) << c.formula;
  EXPECT_EQ(p.functions, c.functions) << c.formula;
  EXPECT_EQ(p.shape, c.shape) << c.formula;
  // Here the column comes first: column 4, rows 5 to 9. Both calls take plain integers, so the
  // compiler won't notice a swap.
  const FormulaRun run{"s1", 4, 5, 9, p.kind, p.functions, p.shape};
  EXPECT_EQ(run.reads(), c.reads) << c.formula;
}

// Last row and last column (XFD) of a sheet. A whole-column reference runs over rows 1 to R and a
// whole-row one over columns 1 to C, with those filled-in bounds absolute.
const std::int32_t R = 1048576;
const std::int32_t C = 16384;

// For SUM(A1:B2), row 5 reads A1:B2 and row 9 reads A5:B6, together rows 1 to 6 of columns 1 to 2.
// A lookup outranks text, whatever the order of the calls. A comparison is a match only for some
// operators beside a text literal: A1>="x" is one, "x" <= A1 is not. Tax2020 reads as a cell,
// column TAX (4 + 13566 = 13570) and row 2020, while Q1_2020 and Table1[Col] don't.
INSTANTIATE_TEST_SUITE_P(
    Formulas, ParseTable,
    ::testing::Values(
        Case{"SUM(A1:B2)",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-3), rel(-2))},
             {{"s1", 1, 1, 6, 2}}},
        Case{"VLOOKUP($A5,Data!$A:$C,3,FALSE)",
             FormulaKind::LOOKUP,
             {"VLOOKUP"},
             {own(rel(0), abs_(1), rel(0), abs_(1)), on("s2", abs_(1), abs_(1), abs_(R), abs_(3))},
             {{"s1", 5, 1, 9, 1}, {"s2", 1, 1, R, 3}}},
        Case{"LEFT(A5,2)",
             FormulaKind::TEXT,
             {"LEFT"},
             {own(rel(0), rel(-3), rel(0), rel(-3))},
             {{"s1", 5, 1, 9, 1}}},
        Case{"IF(A5=\"yes\",1,0)",
             FormulaKind::MATCH,
             {},
             {own(rel(0), rel(-3), rel(0), rel(-3))},
             {{"s1", 5, 1, 9, 1}}},
        Case{"IF(A5=B5,1,0)",
             FormulaKind::MATH,
             {},
             {own(rel(0), rel(-3), rel(0), rel(-3)), own(rel(0), rel(-2), rel(0), rel(-2))},
             {{"s1", 5, 1, 9, 1}, {"s1", 5, 2, 9, 2}}},
        Case{"SUM(3:3)",
             FormulaKind::MATH,
             {},
             {own(rel(-2), abs_(1), rel(-2), abs_(C))},
             {{"s1", 3, 1, 7, C}}},
        // Kind precedence and what counts as a call or a comparison.
        Case{"UPPER(A1)&VLOOKUP(B1,C:D,2)",
             FormulaKind::LOOKUP,
             {"UPPER", "VLOOKUP"},
             {own(rel(-4), rel(-3), rel(-4), rel(-3)), own(rel(-4), rel(-2), rel(-4), rel(-2)),
              own(abs_(1), rel(-1), abs_(R), rel(0))},
             {{"s1", 1, 1, 5, 1}, {"s1", 1, 2, 5, 2}, {"s1", 1, 3, R, 4}}},
        Case{"A1&B1",
             FormulaKind::TEXT,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3)), own(rel(-4), rel(-2), rel(-4), rel(-2))},
             {{"s1", 1, 1, 5, 1}, {"s1", 1, 2, 5, 2}}},
        Case{"A1<>\"x\"",
             FormulaKind::MATCH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"A1>=\"x\"",
             FormulaKind::MATCH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"\"x\" <= A1",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"\"x\" = A1",
             FormulaKind::MATCH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"A1>\"x\"",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"A1=\"\"",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"INDIRECT(\"A1\")&\"LEFT(B2)\"", FormulaKind::TEXT, {}, {}, {}},
        Case{"INDIRECT(\"Data!A1\")", FormulaKind::MATH, {}, {}, {}},
        Case{"_xlfn.XLOOKUP(A2,Data!A:A,Data!B:B)",
             FormulaKind::LOOKUP,
             {"XLOOKUP"},
             {own(rel(-3), rel(-3), rel(-3), rel(-3)), on("s2", abs_(1), rel(-3), abs_(R), rel(-3)),
              on("s2", abs_(1), rel(-2), abs_(R), rel(-2))},
             {{"s1", 2, 1, 6, 1}, {"s2", 1, 1, R, 1}, {"s2", 1, 2, R, 2}}},
        Case{"STDEV.S(A1:A9)+X.MATCH(A1)",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(4), rel(-3)), own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 13, 1}, {"s1", 1, 1, 5, 1}}},
        Case{"LOG10(A1)",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"LEFT (a1,2)",
             FormulaKind::TEXT,
             {"LEFT"},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"'It''s'!B2+'IT''S'!B2",
             FormulaKind::MATH,
             {},
             {on("s4", rel(-3), rel(-2), rel(-3), rel(-2)),
              on("s4", rel(-3), rel(-2), rel(-3), rel(-2))},
             {{"s4", 2, 2, 6, 2}, {"s4", 2, 2, 6, 2}}},
        Case{"Straße!A1",
             FormulaKind::MATH,
             {},
             {on("s5", rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s5", 1, 1, 5, 1}}},
        Case{"'sales'!A1",
             FormulaKind::MATH,
             {},
             {on("s3", rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s3", 1, 1, 5, 1}}},
        Case{"Other!A1+[1]Data!A1+'[Book.xlsx]Data'!A1", FormulaKind::MATH, {}, {}, {}},
        Case{"SUM(Sheet1:Sheet3!A1)",
             FormulaKind::MATH,
             {},
             {on("s7", rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s7", 1, 1, 5, 1}}},
        Case{"A1:C",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}}},
        Case{"$A$1+$A1:B$2",
             FormulaKind::MATH,
             {},
             {own(abs_(1), abs_(1), abs_(1), abs_(1)), own(rel(-4), abs_(1), abs_(2), rel(-2))},
             {{"s1", 1, 1, 1, 1}, {"s1", 1, 1, 5, 2}}},
        Case{"SUM($3:$5)",
             FormulaKind::MATH,
             {},
             {own(abs_(3), abs_(1), abs_(5), abs_(C))},
             {{"s1", 3, 1, 5, C}}},
        Case{"Tax2020*Rate+Q1_2020+Table1[Col]",
             FormulaKind::MATH,
             {},
             {own(rel(2015), rel(13566), rel(2015), rel(13566))},
             {{"s1", 2020, 13570, 2024, 13570}}},
        Case{"A1+A1",
             FormulaKind::MATH,
             {},
             {own(rel(-4), rel(-3), rel(-4), rel(-3)), own(rel(-4), rel(-3), rel(-4), rel(-3))},
             {{"s1", 1, 1, 5, 1}, {"s1", 1, 1, 5, 1}}},
        Case{"B2:A1",
             FormulaKind::MATH,
             {},
             {own(rel(-3), rel(-2), rel(-4), rel(-3))},
             {{"s1", 1, 1, 6, 2}}},
        // Reaching above row 1 clips; wholly outside the sheet is empty.
        Case{
            "A1+ZZZ1+A9999999",
            FormulaKind::MATH,
            {},
            {own(rel(-4), rel(-3), rel(-4), rel(-3)), own(rel(-4), rel(18274), rel(-4), rel(18274)),
             own(rel(9999994), rel(-3), rel(9999994), rel(-3))},
            {{"s1", 1, 1, 5, 1}, {"s1", 1, 18278, 5, C}, {"s1", 9999999, 1, R, 1}}},
        Case{"", FormulaKind::MATH, {}, {}, {}}));

// Letters are digits from 1 to 26 with no zero: XFD is 24*676 + 6*26 + 4 = 16384. ZZZ shows that
// no limit is applied here; a column past the sheet still gets its number, and the cut comes
// later, in reads(). Case doesn't matter.
TEST(ParseTest, ColumnNumbers) {
  EXPECT_EQ(col_number("A"), 1);
  EXPECT_EQ(col_number("z"), 26);
  EXPECT_EQ(col_number("AA"), 27);
  EXPECT_EQ(col_number("XFD"), 16384);
  EXPECT_EQ(col_number("ZZZ"), 18278);
  EXPECT_EQ(col_number("TAX"), 13570);
}

TEST(ParseTest, InvalidUtf8ReadsAsReplacement) {
  // A broken byte inside a quoted sheet name stays part of the name: no sheet
  // has it, so the reference drops, and nothing fails.
  const Parsed p = parse("'Da\xffta'!A1+LEFT(B1\xc3)", 1, 1, kIds);
  EXPECT_EQ(p.kind, FormulaKind::TEXT);
  // Only B1 is left, in the formula's own row and one column to the right of A1. The broken byte
  // straight after it does not cost the reference.
  EXPECT_EQ(p.shape, (std::vector<RefShape>{own(rel(0), rel(1), rel(0), rel(1))}));
}

// Rectangles are {sheet, row1, col1, row2, col2} with inclusive edges. The last one has rows 3 to
// 2 and must overlap nothing, although its numbers lie within `a`; reads() hands out such
// rectangles for references past the sheet's end.
TEST(RectTest, Overlaps) {
  const Rect a{"s1", 1, 1, 5, 5};
  EXPECT_TRUE(a.overlaps({"s1", 5, 5, 9, 9}));  // one shared corner cell
  EXPECT_FALSE(a.overlaps({"s2", 1, 1, 5, 5}));
  EXPECT_FALSE(a.overlaps({"s1", 6, 1, 9, 5}));
  EXPECT_FALSE(a.overlaps({"s1", 3, 3, 2, 4}));  // empty
}

// Printing a parse result must show neither text literals nor sheet names from the formula, so
// cell contents don't reach logs or test output.
TEST(ParseTest, PrintedFormHoldsNoText) {
  std::ostringstream os;
  os << parse("VLOOKUP(\"secret\",'Data'!A:B,2)", 2, 3, kIds);
  EXPECT_EQ(os.str().find("secret"), std::string::npos);
  EXPECT_EQ(os.str().find("Data"), std::string::npos);
  // Without this check, an empty output would pass the two above.
  EXPECT_NE(os.str().find("lookup"), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::formulas
