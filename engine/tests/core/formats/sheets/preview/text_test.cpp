/*
 * Checks how the sheet preview reads column layout from the head of a worksheet's XML and how it
 * turns raw cells into display text. The layout tests pass fragments straight to layout_from_head,
 * or a whole package to layout_xlsx, and compare the widths and hidden columns found. The text
 * tests build a sheet and its shared strings in memory and compare the page of strings made from
 * them. The number readers layout_num and decimal_index are tested alone, for the spellings they
 * take and those they refuse.
 */
#include "morva/core/formats/sheets/preview/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::page_of;
using testing::sheet_xml;
using testing::strings;

// Both ends are included, so span(3, 5) is {3, 4, 5}; lo above hi gives an empty set.
std::set<std::int64_t> span(std::int64_t lo, std::int64_t hi) {
  std::set<std::int64_t> out;
  for (std::int64_t c = lo; c <= hi; ++c) out.insert(c);
  return out;
}

std::map<std::int64_t, double> widths(std::int64_t lo, std::int64_t hi, double w) {
  std::map<std::int64_t, double> out;
  for (std::int64_t c = lo; c <= hi; ++c) out[c] = w;
  return out;
}

// Widths and hidden columns are limited differently: an element over columns 1 to 1024 keeps its
// widths and one over 1 to 1025 loses them all, while hidden columns are cut to 1 through 1025.
// Bounds are truncated, so 2.9 to 3 covers columns 2 and 3; a reversed, missing or non-finite
// bound drops the element. A later element replaces a width, but its hidden="0" does not show a
// column again. An unreadable width leaves the hidden flag in force.
TEST(Layout, ColumnElementsOfTheHead) {
  const struct {
    const char* head;
    std::map<std::int64_t, double> widths;
    std::set<std::int64_t> hidden;
  } cases[] = {
      {"", {}, {}},
      {"<cols><col min=\"3\" max=\"5\" width=\"12.5\" hidden=\"1\"/></cols>", widths(3, 5, 12.5),
       span(3, 5)},
      {"<cols><col min=\"1\" max=\"16384\" width=\"9\" hidden=\"true\"/></cols>",
       {},
       span(1, 1025)},
      {"<col min=\"1\" max=\"1024\" width=\"2\"/>", widths(1, 1024, 2.0), {}},
      {"<col min=\"1\" max=\"1025\" width=\"2\"/>", {}, {}},
      {"<col min=\"1\" max=\"3\" hidden=\"True\"/><col min=\"1\" max=\"3\" hidden=\"yes\"/>"
       "<col min=\"1\" max=\"3\" hidden='1'/>",
       {},
       {}},
      {"<x:cols><x:col min=\"4\" max=\"4\" width=\"7\"/></x:cols>", widths(4, 4, 7.0), {}},
      {"<col min=\"2.9\" max=\"3\" width=\"1\"/><col min=\"5\" max=\"3\" width=\"1\"/>",
       widths(2, 3, 1.0),
       {}},
      {"<col min=\"1\" max=\"99999\" width=\"1\" hidden=\"1\"/>", {}, span(1, 1025)},
      {"<col min=\"inf\" max=\"3\" width=\"1\"/><col min=\"nan\" max=\"3\" width=\"1\"/>"
       "<col min=\"1\" width=\"1\"/>",
       {},
       {}},
      {"<col min=\"1\" max=\"2\" width=\"3\" hidden=\"1\"/><col min=\"2\" max=\"2\" width=\"8\" "
       "hidden=\"0\"/>",
       {{1, 3.0}, {2, 8.0}},
       span(1, 2)},
      {"<col min=\"1\" max=\"1\" width=\"abc\" hidden=\"1\"/>", {}, span(1, 1)},
  };
  for (const auto& c : cases) {
    const PageLayout layout = layout_from_head(c.head);
    EXPECT_EQ(layout.widths, c.widths) << c.head;
    EXPECT_EQ(layout.hidden, c.hidden) << c.head;
  }
}

// Walking from -9e300 to 9e300 one column at a time would never end, so the bounds must be cut
// before the loop over them.
TEST(Layout, FarColumnNumbersAreClampedBeforeTheyAreExpanded) {
  const PageLayout layout =
      layout_from_head("<col min=\"-9e300\" max=\"9e300\" width=\"1\" hidden=\"1\"/>");
  EXPECT_TRUE(layout.widths.empty());
  // The size is asserted first because the next line dereferences both ends of the set. 1,025
  // distinct numbers whose ends lie 1,024 apart leave no gap.
  ASSERT_EQ(layout.hidden.size(), 1025U);
  EXPECT_EQ(*layout.hidden.rbegin() - *layout.hidden.begin(), 1024);
}

// A readable defaultColWidth is taken as it is, spaces trimmed. Without one the width comes from
// baseColWidth plus 0.71, so 8 gives 8.71, and an unreadable defaultColWidth falls back the same
// way. With neither there is no default.
TEST(Layout, DefaultSizes) {
  const struct {
    const char* head;
    std::optional<double> width;
    std::optional<double> height;
  } cases[] = {
      {"<sheetFormatPr baseColWidth=\"8\" defaultRowHeight=\"15\"/>", 8.71, 15.0},
      {"<sheetFormatPr defaultColWidth=\"abc\" baseColWidth=\"10\"/>", 10.71, std::nullopt},
      {"<sheetFormatPr defaultColWidth=\" 12 \" defaultRowHeight=\"x\"/>", 12.0, std::nullopt},
      {"<sheetFormatPr/>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const PageLayout layout = layout_from_head(c.head);
    EXPECT_EQ(layout.default_width, c.width) << c.head;
    EXPECT_EQ(layout.default_height, c.height) << c.head;
  }
}

// The second cols element stands after the sheet data, so column 7 must not show up. A part the
// package lacks is an error, not an empty layout.
TEST(Layout, ReadsOnlyTheHeadOfThePart) {
  const auto pkg = xlsx::testing::open_members(
      {{"xl/worksheets/sheet1.xml",
        sheet_xml("<row r=\"1\"/>", "<cols><col min=\"2\" max=\"2\" width=\"5\"/></cols>") +
            "<cols><col min=\"7\" max=\"7\" width=\"5\"/></cols>"}});
  EXPECT_EQ(layout_xlsx(pkg, "xl/worksheets/sheet1.xml").widths,
            (std::map<std::int64_t, double>{{2, 5.0}}));
  EXPECT_MORVA_ERROR(layout_xlsx(pkg, "xl/worksheets/sheet9.xml"), ErrorCode::FILE_CORRUPT,
                     "missing_part", "xl/worksheets");
}

TEST(Layout, HeadWithoutSheetDataStopsAtTheLimit) {
  std::string head = "<worksheet><cols><col min=\"1\" max=\"1\" width=\"4\"/>";
  // The padding runs three reads past the limit, so a last read that overshoots it still cannot
  // reach column 2.
  head += std::string(LAYOUT_HEAD_MAX + 3 * LAYOUT_READ, ' ');
  head += "<col min=\"2\" max=\"2\" width=\"4\"/></cols>";
  const auto pkg = xlsx::testing::open_members({{"xl/worksheets/sheet1.xml", head}});
  EXPECT_EQ(layout_xlsx(pkg, "xl/worksheets/sheet1.xml").widths,
            (std::map<std::int64_t, double>{{1, 4.0}}));
}

TEST(LayoutNum, ReadsWhatFloatReads) {
  EXPECT_EQ(layout_num(" -1.5e2 "), -150.0);
  EXPECT_EQ(layout_num("+.5"), 0.5);
  EXPECT_EQ(layout_num("7."), 7.0);
  EXPECT_TRUE(std::isinf(*layout_num("-Infinity")));
  // NaN equals nothing, itself included, so it needs isnan rather than EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*layout_num("NaN")));
  EXPECT_EQ(layout_num("1e999"), HUGE_VAL);
  for (const char* bad : {"", " ", "1.2.3", "0x10", "1e", "e5", ".", "--1", "1 2"}) {
    EXPECT_FALSE(layout_num(bad)) << bad;
  }
  EXPECT_FALSE(layout_num(std::nullopt));
}

// Row 1 holds dates and times: serials 60 and 61 both show 1900-03-01, since 60 stands for a 29
// February that 1900 did not have. Midnight drops the time (45000), and a time style on 1.5, more
// than one day, shows the plain number. Row 2 rounds numbers to 15 significant digits, so
// 0.30000000000000004 shows 0.3. Row 3 covers empty cells, an ISO date that loses its half second
// but keeps its offset, and rich text runs joined into one string.
TEST(DisplayText, CraftedCellsOnOnePage) {
  const auto sst = strings({"abc", ""});
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>60</v></c><c r=\"B1\" s=\"1\"><v>61</v></c>"
      "<c r=\"C1\" s=\"1\"><v>59</v></c><c r=\"D1\" s=\"2\"><v>45000.5</v></c>"
      "<c r=\"E1\" s=\"2\"><v>45000</v></c><c r=\"F1\" s=\"3\"><v>0.333333333</v></c>"
      "<c r=\"G1\" s=\"3\"><v>0.5</v></c><c r=\"H1\" s=\"3\"><v>1.5</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>0.30000000000000004</v></c><c r=\"B2\"><v>1E20</v></c>"
      "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"b\"><v>yes</v></c>"
      "<c r=\"E2\"><v>9007199254740992</v></c><c r=\"F2\"><v>1E3</v></c>"
      "<c r=\"G2\" t=\"e\"><v>#N/A</v></c><c r=\"H2\" t=\"str\"><v>cached</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c><c r=\"B3\" t=\"s\"><v>1</v></c>"
      "<c r=\"C3\" t=\"str\"><f>A1</f></c><c r=\"D3\" s=\"1\"/><c r=\"E3\" t=\"inlineStr\"/>"
      "<c r=\"F3\" t=\"d\"><v>2024-05-06T07:08:09.5+02:00</v></c><c r=\"G3\" t=\"d\">"
      "<v>not a date</v></c><c r=\"H3\" t=\"inlineStr\"><is><r><t>Ros</t></r><r><t>si</t></r>"
      "</is></c></row>";
  const PreviewPage page = page_of(sheet_xml(rows), sst, {.part = "s1", .start = 0, .count = 3});
  EXPECT_EQ(page.rows,
            (std::vector<std::vector<std::string>>{
                {"1900-03-01", "1900-03-01", "1900-02-28", "2023-03-15 12:00:00", "2023-03-15",
                 "07:59:59.999971", "12:00:00", "1.5"},
                {"0.3", "1e+20", "TRUE", "FALSE", "9.00719925474099e+15", "1000", "#N/A", "cached"},
                {"abc", "", "", "", "", "2024-05-06 07:08:09+02:00", "not a date", "Rossi"},
            }));
}

// With one shared string only index 0 resolves. A missing value, a text, an index one past the end
// and a negative one each fail the page instead of showing an empty cell.
TEST(DisplayText, UnresolvableSharedStringIsADamagedWorksheet) {
  const auto sst = strings({"abc"});
  for (const char* cell :
       {"<c r=\"A1\" t=\"s\"/>", "<c r=\"A1\" t=\"s\"><v>abc</v></c>",
        "<c r=\"A1\" t=\"s\"><v>1</v></c>", "<c r=\"A1\" t=\"s\"><v>-1</v></c>"}) {
    EXPECT_MORVA_ERROR(
        page_of(sheet_xml(std::string("<row r=\"1\">") + cell + "</row>"), sst, {.part = "s1"}),
        ErrorCode::FILE_CORRUPT, "bad_shared_string_index", "worksheet")
        << cell;
  }
}

// Leading zeros, a sign and outer spaces are accepted; a fraction, trailing letters and a number
// too large for 64 bits give no index.
TEST(DecimalIndex, AsAnIntegerReaderReadsIt) {
  EXPECT_EQ(decimal_index("007"), 7);
  EXPECT_EQ(decimal_index(" 12 "), 12);
  EXPECT_EQ(decimal_index("+3"), 3);
  EXPECT_EQ(decimal_index("-0"), 0);
  for (const char* bad : {"", "1a", "1.0", "99999999999999999999", " "}) {
    EXPECT_FALSE(decimal_index(bad)) << bad;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
