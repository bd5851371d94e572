/*
 * Checks how a pivot table's cached records become rows of text: first the number format and the
 * subtotal fold alone, then the whole read. The view tests build a package in memory, open it and
 * call read_view with a hand-made layout. Records are grouped by their key fields, the data fields
 * of each group are folded, and rows come out sorted, key texts first and subtotals after them.
 * The last tests cover damaged parts, cancelling and wiping.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "tests/core/formats/sheets/xlsx/residuals/pivots/package_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

// At most two decimals are shown and trailing zeros are dropped, so 100.001 gives "100". The
// double nearest 2.675 lies just below it and gives "2.67", while 0.125 is an exact tie and goes
// to the even digit, "0.12". A small negative that rounds to zero keeps its sign, but negative
// zero itself does not.
TEST(ShownNumber, AsTheGridShowsIt) {
  const struct {
    double x;
    const char* shown;
  } cases[] = {
      {3.0, "3"},
      {2.5, "2.5"},
      {1.0 / 3, "0.33"},
      {2.0 / 3, "0.67"},
      {2.675, "2.67"},
      {0.125, "0.12"},
      {1234567.891, "1234567.89"},
      {100.001, "100"},
      {0.0000001, "0"},
      {-0.004, "-0"},
      {-0.0, "0"},
      {1e16, "10000000000000000"},
      {-7.0, "-7"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_number(c.x), c.shown) << c.x;
}

TEST(PivotFold, SubtotalsOfOneGroup) {
  PivotFold fold;
  // Doubles near 1e16 are 2 apart, so plain addition would lose the 1 and end at 0. The expected
  // sum of 1 requires a summation that keeps the lost part.
  for (double v : {1e16, 1.0, -1e16}) fold.add(v);
  fold.add(std::nullopt);  // a text item: counted, no number
  EXPECT_EQ(fold.text("sum"), "1");
  EXPECT_EQ(fold.text("count"), "4");
  EXPECT_EQ(fold.text("countNums"), "3");
  EXPECT_EQ(fold.text("max"), "10000000000000000");
  EXPECT_EQ(fold.text("min"), "-10000000000000000");
  // Functions the fold does not know give an empty text, not an error. Names are case-sensitive,
  // so "Sum" is unknown too.
  EXPECT_EQ(fold.text("product"), "");
  EXPECT_EQ(fold.text("Sum"), "");

  PivotFold average;
  for (double v : {1.0, 1.0, 2.0}) average.add(v);
  EXPECT_EQ(average.text("average"), "1.33");
  // A group without numbers has an empty sum, not 0, though its item is still counted. A fold that
  // was given nothing counts 0.
  PivotFold none;
  none.add(std::nullopt);
  EXPECT_EQ(none.text("sum"), "");
  EXPECT_EQ(none.text("count"), "1");
  EXPECT_EQ(PivotFold().text("count"), "0");
  // A NaN that comes first stays the maximum; the later 5.0 does not displace it.
  PivotFold nan_first;
  nan_first.add(std::nan(""));
  nan_first.add(5.0);
  EXPECT_EQ(nan_first.text("max"), "nan");
}

// "Code" has databaseField="0", so records hold no item for it: their three items belong to fields
// 0, 2 and 3. "Rome" and "ROME" differ only in case, and Year stores 10 before 9, so the tests can
// tell sorting from stored order. Amount has no shared items; its values stand in the records.
const std::string kFields =
    "<cacheField name=\"City\"><sharedItems><s v=\"Rome\"/><s v=\"ROME\"/><s v=\"Milan\"/>"
    "</sharedItems></cacheField><cacheField name=\"Code\" databaseField=\"0\"/>"
    "<cacheField name=\"Year\"><sharedItems><n v=\"10\"/><n v=\"9\"/></sharedItems></cacheField>"
    "<cacheField name=\"Amount\"/>";

// Keys and data fields are indexes into the cache fields, with Code counted: 2 is Year and 3 is
// Amount.
PivotMap layout(std::vector<std::int64_t> keys, std::vector<PivotDataField> data) {
  PivotMap m;
  m.keys = std::move(keys);
  m.data = std::move(data);
  return m;
}

// The table part has an empty body, so the grouping can come only from `map`. The package is gone
// once this returns, so tests read the view without it.
std::optional<PivotView> view_of(const std::string& rows, const PivotMap& map,
                                 bool with_records = true) {
  const OoxmlPackage pkg = open_members(
      pivot_members(pivot_table(""), cache_definition(kFields), records(rows), with_records));
  return read_view(pkg, kTablePart, map);
}

TEST(PivotView, RowsWithoutFiltersSortedAndFolded) {
  // The first, fourth and fifth records share the keys Rome and 9, so their sum is 1e16 + 1 - 1e16
  // = 1 and their count 3. The "n/a" amount is counted but gives no sum. In the last record index
  // 9 is past the three cities and the second index is missing, so both keys are blank; its blank
  // amount is not counted.
  const std::string rows =
      "<r><x v=\"0\"/><x v=\"1\"/><n v=\"1e16\"/></r>"
      "<r><x v=\"2\"/><x v=\"0\"/><n v=\"2.675\"/></r>"
      "<r><x v=\"1\"/><x v=\"1\"/><n v=\"3\"/></r>"
      "<r><x v=\"0\"/><x v=\"1\"/><n v=\"1\"/></r>"
      "<r><x v=\"0\"/><x v=\"1\"/><n v=\"-1e16\"/></r>"
      "<r><x v=\"0\"/><x v=\"0\"/><s v=\"n/a\"/></r>"
      "<r><x v=\"9\"/><x/><m/></r>";
  const auto view = view_of(rows, layout({0, 2}, {{3, "sum", "Total"}, {3, "count", ""}}));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rows, (Rows{
                            {"", "", "", "0"},
                            {"Milan", "10", "2.67", "1"},
                            {"Rome", "10", "", "1"},  // the text 10 before the text 9
                            {"Rome", "9", "1", "3"},  // folded alike: first seen first
                            {"ROME", "9", "3", "1"},
                        }));
}

// Values written in the record are used as they stand: "1.5E3" is not reformatted, and a date at
// midnight loses its time. An error item and the index -1 give blank keys. Key columns follow the
// layout's order, so Code, which has no items, is the blank third one. A boolean and the
// unreadable number "x" are counted, but not as numbers.
TEST(PivotView, KeysReadTheirItemsAsStored) {
  const std::string rows =
      "<r><d v=\"2024-03-05T00:00:00\"/><n v=\"1.5E3\"/><b v=\"1\"/></r>"
      "<r><e v=\"#N/A\"/><x v=\"-1\"/><n v=\"x\"/></r>";
  const auto view = view_of(rows, layout({0, 2, 1}, {{3, "countNums", ""}, {3, "count", ""}}));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rows, (Rows{{"", "", "", "0", "1"}, {"2024-03-05", "1.5E3", "", "0", "1"}}));
}

TEST(PivotView, KeysSortByCodePointNotByUtf16Unit) {
  // U+FF21 (fullwidth A) comes before U+1F600, whose UTF-16 form begins with
  // a surrogate below U+FF21.
  const std::string rows =
      "<r><s v=\"\xF0\x9F\x98\x80\"/></r><r><s v=\"\xEF\xBC\xA1\"/></r><r><s v=\"Z\"/></r>";
  // With no data fields, a row is just its keys.
  const auto view = view_of(rows, layout({0}, {}));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rows, (Rows{{"Z"}, {"\xEF\xBC\xA1"}, {"\xF0\x9F\x98\x80"}}));
}

// No key fields or no records part means no view at all. A records part without records is
// different: it gives a view with no rows.
TEST(PivotView, NothingToShow) {
  EXPECT_FALSE(view_of("", layout({}, {{3, "sum", ""}})));
  EXPECT_FALSE(view_of("", layout({0}, {}), false));
  const auto empty = view_of("", layout({0}, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
}

// An index that is not an integer is an error, unlike an integer outside the list, which only
// gives a blank key. Both failures must name a part under xl/pivotCache.
TEST(PivotView, ADamagedIndexIsACorruptFile) {
  EXPECT_MORVA_ERROR(view_of("<r><x v=\"0.5\"/></r>", layout({0}, {})), ErrorCode::FILE_CORRUPT,
                     "bad_integer", "xl/pivotCache");
  EXPECT_MORVA_ERROR(view_of("<r><x v=\"0\"/>", layout({0}, {})), ErrorCode::FILE_CORRUPT,
                     "bad_xml", "xl/pivotCache");
}

TEST(PivotView, CancelStopsTheRead) {
  const OoxmlPackage pkg = open_members(
      pivot_members(pivot_table(""), cache_definition(kFields), records("<r><x v=\"0\"/></r>")));
  // Cancelled before the read begins, so the reader must look at the token even for a single
  // record.
  CancelToken cancel;
  cancel.cancel();
  EXPECT_MORVA_ERROR(read_view(pkg, kTablePart, layout({0}, {}), &cancel), ErrorCode::CANCELLED, "",
                     morva::testing::NO_PART);
}

// Printing shows only the type's name, which keeps cell texts out of logs and test messages. A
// second wipe must do no harm.
TEST(PivotView, WipedAndNeverPrinted) {
  auto view = view_of("<r><x v=\"0\"/></r>", layout({0}, {}));
  ASSERT_TRUE(view);
  std::ostringstream printed;
  printed << *view;
  EXPECT_EQ(printed.str(), "PivotView()");
  view->wipe();
  EXPECT_TRUE(view->rows.empty());
  view->wipe();
  EXPECT_TRUE(view->rows.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
