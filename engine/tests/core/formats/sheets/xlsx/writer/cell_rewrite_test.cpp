/*
 * Checks how a replacement value becomes the XML of a spreadsheet cell, from the inside out.
 * Number formatting and the rounding of date serials are tested alone first, then whole cells run
 * through rewrite_cell in a table of cases. The last tests cover values that are refused and the
 * string book, whose state carries over from one rewritten cell to the next.
 */
#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morva/core/formats/sheets/convert.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;

TEST(NumberTextTest, ShortestRoundTripWithoutTrailingPointZero) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {1234.0, "1234"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {100.25, "100.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {1e15, "1000000000000000"},
      {9999999999999998.0, "9999999999999998"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {1.5e300, "1.5e+300"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-3.25, "-3.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.x;
  EXPECT_EQ(number_text(std::int64_t{-42}), "-42");
  EXPECT_EQ(number_text(true), "1");
  EXPECT_EQ(number_text(false), "0");
  // Non-finite doubles have no cell text, so they must raise an error instead of being written
  // out.
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_MORVA_ERROR(number_text(bad), ErrorCode::INTERNAL, "bad_fake", NO_PART);
  }
}

TEST(RoundSerialTest, TenDecimalsHalfEvenWholeOnesAsIntegers) {
  EXPECT_EQ(round_serial(0.123456789012), CellNumber(0.123456789));
  EXPECT_EQ(round_serial(2.00000000004), CellNumber(std::int64_t{2}));
  EXPECT_EQ(round_serial(2.00000000006), CellNumber(2.0000000001));
  const auto serial = [](base::Time t) {
    return number_text(round_serial(datetime_to_serial({{2024, 3, 15}, t}, false)));
  };
  EXPECT_EQ(serial({}), "45366");
  EXPECT_EQ(serial({6, 0, 0, 0}), "45366.25");
  // 13:45:30 is 49530 of 86400 seconds, or 0.57326388888..., which rounds up in the tenth decimal.
  EXPECT_EQ(serial({13, 45, 30, 0}), "45366.5732638889");
  // One microsecond is about 1.2e-11 of a day, below half of the last kept decimal, so it vanishes
  // and the serial is whole again.
  EXPECT_EQ(serial({0, 0, 0, 1}), "45366");
  // The 1904 date system counts from a later day: 45366 - 1462 = 43904.
  EXPECT_EQ(number_text(round_serial(datetime_to_serial({{2024, 3, 15}, {}}, true))), "43904");
}

// One row of the table: the cell's attributes as raw text with their leading space, the value to
// put in, the two workbook properties that influence the result, and the exact element expected.
struct RewriteCase {
  const char* name;
  const char* attrs;
  Raw fake;
  bool sst_present;
  bool date1904;
  const char* expected;
};

class RewriteCellTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteCellTest, Element) {
  const RewriteCase& c = GetParam();
  // A new book for each case, numbering new strings from 3. That is why a shared text is expected
  // as index 3 whatever order the cases run in.
  SharedStringBook book(3, c.sst_present);
  // The old value 0 appears in none of the expected elements, so a body left in place would fail
  // the comparison.
  const CellToken token(1, 1, "", c.attrs, "<v>0</v>");
  EXPECT_EQ(rewrite_cell(token, c.fake, book, c.date1904), c.expected);
}

const base::DateTime kMarch15{{2024, 3, 15}, {}};

// The value's type and the cell's old t attribute together decide the form. Text goes to the
// shared table unless the cell was inline or the workbook has no table; a number drops t; a date
// stays ISO text in a t="d" cell and otherwise becomes a serial. When t is written anew it comes
// last, so t="d" s="1" turns into s="1" t="d".
INSTANTIATE_TEST_SUITE_P(
    Fakes, RewriteCellTest,
    ::testing::Values(
        RewriteCase{"shared_text", " r=\"A1\" t=\"s\"", std::string("Ann"), true, false,
                    "<c r=\"A1\" t=\"s\"><v>3</v></c>"},
        RewriteCase{"number_cell_text", " r=\"A1\" s=\"2\"", std::string("Ann"), true, false,
                    "<c r=\"A1\" s=\"2\" t=\"s\"><v>3</v></c>"},
        RewriteCase{"inline_stays_inline", " r=\"A1\" t=\"inlineStr\"", std::string(" Ann"), true,
                    false,
                    "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> Ann</t></is></c>"},
        RewriteCase{"no_table_inline", " r=\"A1\" t=\"s\"", std::string("A&B"), false, false,
                    "<c r=\"A1\" t=\"inlineStr\"><is><t>A&amp;B</t></is></c>"},
        RewriteCase{"number_in_shared_cell", " r=\"A1\" t=\"s\" s=\"1\"", std::int64_t{42}, true,
                    false, "<c r=\"A1\" s=\"1\"><v>42</v></c>"},
        RewriteCase{"double", " r=\"A1\"", 1e-5, true, false, "<c r=\"A1\"><v>1e-05</v></c>"},
        RewriteCase{"iso_date_cell", " r=\"A1\" t=\"d\" s=\"1\"", base::Date{2024, 3, 15}, true,
                    false, "<c r=\"A1\" s=\"1\" t=\"d\"><v>2024-03-15T00:00:00</v></c>"},
        RewriteCase{"iso_microseconds", " r=\"A1\" t=\"d\"",
                    base::DateTime{{2024, 3, 15}, {1, 2, 3, 4}}, true, false,
                    "<c r=\"A1\" t=\"d\"><v>2024-03-15T01:02:03.000004</v></c>"},
        RewriteCase{"serial_1900", " r=\"A1\" s=\"1\"", kMarch15, true, false,
                    "<c r=\"A1\" s=\"1\"><v>45366</v></c>"},
        RewriteCase{"serial_1904", " r=\"A1\" s=\"1\"", base::Date{2024, 3, 15}, true, true,
                    "<c r=\"A1\" s=\"1\"><v>43904</v></c>"},
        RewriteCase{"serial_fraction", " r=\"A1\" s=\"1\"",
                    base::DateTime{{2024, 3, 15}, {6, 0, 0, 0}}, true, false,
                    "<c r=\"A1\" s=\"1\"><v>45366.25</v></c>"}),
    [](const auto& info) { return std::string(info.param.name); });

// number_text accepts a bool, but as a cell's replacement it is refused, as are a time without a
// date and an empty value. Infinity reports the same reason as in number_text.
TEST(RewriteCellErrors, FakesNoCellHolds) {
  SharedStringBook book(0, true);
  const CellToken token(1, 1, "", " r=\"A1\"", "<v>1</v>");
  EXPECT_MORVA_ERROR(rewrite_cell(token, true, book, false), ErrorCode::INTERNAL, "bool_fake",
                     NO_PART);
  EXPECT_MORVA_ERROR(rewrite_cell(token, base::Time{6, 0, 0, 0}, book, false), ErrorCode::INTERNAL,
                     "unsupported_fake", NO_PART);
  EXPECT_MORVA_ERROR(rewrite_cell(token, std::monostate{}, book, false), ErrorCode::INTERNAL,
                     "unsupported_fake", NO_PART);
  EXPECT_MORVA_ERROR(rewrite_cell(token, std::numeric_limits<double>::infinity(), book, false),
                     ErrorCode::INTERNAL, "bad_fake", NO_PART);
}

// Both cells share one book, so the second "x" reuses index 5 and only "y" takes the next one, 6.
TEST(RewriteCellBookTest, OneIndexPerFakeText) {
  SharedStringBook book(5, true);
  const CellToken a(1, 1, "", " r=\"A1\" t=\"s\"", "<v>0</v>");
  const CellToken b(2, 1, "", " r=\"A2\"", "<v>7</v>");
  EXPECT_EQ(rewrite_cell(a, std::string("x"), book, false), "<c r=\"A1\" t=\"s\"><v>5</v></c>");
  EXPECT_EQ(rewrite_cell(b, std::string("x"), book, false), "<c r=\"A2\" t=\"s\"><v>5</v></c>");
  EXPECT_EQ(rewrite_cell(b, std::string("y"), book, false), "<c r=\"A2\" t=\"s\"><v>6</v></c>");
  // References count rewritten cells, not distinct texts: two for "x" and one for "y".
  EXPECT_EQ(book.refs(), 3);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
