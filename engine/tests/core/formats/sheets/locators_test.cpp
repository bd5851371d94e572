/*
 * Pins the value types that point at parts of a workbook: cell ranges, whole columns, whole rows
 * and table columns. They are built directly or from JSON, handled through the common Locator
 * base, told apart by a visitor and written back to JSON. The tests fix which inputs are refused
 * and with which error, when two locators count as equal, and what their printed form may reveal.
 * A locator from another family serves to show where the sheet functions draw the line.
 */
#include "morva/core/formats/sheets/locators.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "morva/base/overload.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;

TEST(CellRangeTest, ShapeCheck) {
  struct Case {
    std::int64_t r1, c1, r2, c2;
    bool ok;
  };
  // Both coordinates start at 1 and the second corner may not lie before the first; equal corners
  // are one cell. The sheet limits of a real workbook are not applied here, as the two-million-row
  // case shows.
  const Case cases[] = {
      {2, 3, 2, 3, true},               // one cell
      {1, 1, 2'000'000, 20'000, true},  // no upper bound
      {0, 1, 5, 5, false},              // row1 below 1
      {1, 0, 5, 5, false},              // col1 below 1
      {5, 1, 4, 5, false},              // rows swapped
      {1, 5, 5, 4, false},              // columns swapped
      {-3, -3, -1, -1, false},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      // The constructor itself does the check, so a CellRange that exists has its corners in
      // order.
      EXPECT_NO_THROW(CellRange("s1", c.r1, c.c1, c.r2, c.c2));
    } else {
      EXPECT_MORVA_ERROR(CellRange("s1", c.r1, c.c1, c.r2, c.c2), ErrorCode::INVALID_PLAN,
                         "bad_cell_range")
          << c.r1 << "," << c.c1 << "," << c.r2 << "," << c.c2;
    }
  }
  // The error carries no coordinates and no sheet.
  EXPECT_EQ(
      morva::testing::thrown_error([] { CellRange("s1", 0, 1, 1, 1); }).value().params().size(),
      1u);
}

TEST(CellRangeTest, ContainsIsInclusiveOnAllFourEdges) {
  // The range covers 4 rows by 3 columns. Arguments go row first, then column, and each miss below
  // lies one step outside a single edge while the other coordinate is inside.
  CellRange r("s1", 3, 2, 6, 4);
  for (std::int64_t row = 3; row <= 6; ++row) {
    for (std::int64_t col = 2; col <= 4; ++col) EXPECT_TRUE(r.contains(row, col));
  }
  EXPECT_FALSE(r.contains(2, 3));  // above
  EXPECT_FALSE(r.contains(7, 3));  // below
  EXPECT_FALSE(r.contains(4, 1));  // left
  EXPECT_FALSE(r.contains(4, 5));  // right
  CellRange one("s1", 2, 2, 2, 2);
  EXPECT_TRUE(one.contains(2, 2));
  EXPECT_FALSE(one.contains(2, 3));
}

TEST(LocatorTest, OtherKindsAcceptAnything) {
  // Unlike CellRange, these constructors take reversed, zero and negative numbers as given, so
  // code that uses them must check the bounds itself.
  WholeColumns reversed("s1", 5, 2);
  EXPECT_EQ(reversed.col1, 5);
  WholeRows rows("s9", 0, -1);
  EXPECT_EQ(rows.row2, -1);
  TableColumns table("t7", {0, 99});
  EXPECT_EQ(table.columns.size(), 2u);
}

TEST(LocatorTest, FamilyAndKind) {
  EXPECT_EQ(CellRange("s1", 1, 1, 1, 1).kind(), "cell_range");
  EXPECT_EQ(WholeColumns("s1", 1, 1).kind(), "whole_columns");
  EXPECT_EQ(WholeRows("s1", 1, 1).kind(), "whole_rows");
  EXPECT_EQ(TableColumns("t1").kind(), "table_columns");
  EXPECT_EQ(TableColumns("t1").family(), "sheets");
  // Targets of the family accept them.
  EXPECT_NO_THROW(Target("z1", "sheets", {std::make_shared<WholeRows>("s1", 1, 2)}));
}

TEST(LocatorTest, ValueEqualityAndHashing) {
  // Held through the base pointer, so that the comparisons below go through the Locator interface
  // and can meet different kinds.
  LocatorPtr a = std::make_shared<CellRange>("s1", 1, 2, 3, 4);
  LocatorPtr b = std::make_shared<CellRange>("s1", 1, 2, 3, 4);
  LocatorPtr c = std::make_shared<CellRange>("s2", 1, 2, 3, 4);
  LocatorPtr rows = std::make_shared<WholeRows>("s1", 1, 3);
  LocatorPtr cols = std::make_shared<WholeColumns>("s1", 1, 3);
  LocatorPtr t_default = std::make_shared<TableColumns>("t1");
  // Leaving the columns out and passing an empty list must be the same value, in equality and in
  // hash.
  LocatorPtr t_empty = std::make_shared<TableColumns>("t1", std::vector<std::int64_t>{});

  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->equals(*c));
  EXPECT_FALSE(a->equals(*rows));
  EXPECT_FALSE(rows->equals(*cols));  // same numbers, different record
  EXPECT_TRUE(t_default->equals(*t_empty));
  EXPECT_EQ(t_default->hash(), t_empty->hash());

  // The set hashes and compares what the pointers refer to, not their addresses. Seven go in and
  // five stay: b merges with a, and t_empty with t_default.
  std::unordered_set<LocatorPtr, LocatorHash, LocatorEqual> set{a,    b,         c,      rows,
                                                                cols, t_default, t_empty};
  EXPECT_EQ(set.size(), 5u);

  CellRef x{"s1", 3, 4};
  CellRef y{"s1", 3, 4};
  EXPECT_EQ(x, y);
  // Equal cells must hash alike, or hashed containers would hold the same cell twice.
  EXPECT_EQ(std::hash<CellRef>{}(x), std::hash<CellRef>{}(y));
}

TEST(LocatorTest, PrintedFormShowsEveryField) {
  EXPECT_EQ(CellRange("s1", 1, 2, 3, 4).repr(),
            "CellRange(sheet='s1', row1=1, col1=2, row2=3, col2=4)");
  EXPECT_EQ(WholeColumns("s2", 3, 4).repr(), "WholeColumns(sheet='s2', col1=3, col2=4)");
  EXPECT_EQ(WholeRows("s2", 5, 7).repr(), "WholeRows(sheet='s2', row1=5, row2=7)");
  // Columns print as a tuple, so a single one keeps its trailing comma: (2,).
  EXPECT_EQ(TableColumns("t1", {2}).repr(), "TableColumns(table='t1', columns=(2,))");
  EXPECT_EQ(TableColumns("t1").repr(), "TableColumns(table='t1', columns=())");
  // An id that is not a token (a crafted Key) is not echoed.
  EXPECT_EQ(WholeRows("Payroll Q1", 1, 1).repr(), "WholeRows(sheet=<redacted>, row1=1, row2=1)");
}

// A locator of another family, as a document family with its own positions
// would make.
struct ParagraphLocator final : Locator {
  std::string_view family() const override { return "docs"; }
  std::string_view kind() const override { return "paragraph"; }
};

// Every kind reaches its own overload; a locator of another family reaches the
// plain Locator overload when there is one, and is a fault of the caller
// when there is none, in the visitor and in the Key form alike.
TEST(LocatorVisitTest, EachKindToItsOwnOverloadAndForeignOnesApart) {
  const auto kind_of = [](const Locator& l) {
    // Each overload returns std::string; the last wraps its literal explicitly so that it agrees
    // with the others.
    return visit_locator(l, base::Overload{
                                [](const CellRange& r) { return "range " + r.sheet; },
                                [](const WholeColumns& c) { return "columns " + c.sheet; },
                                [](const WholeRows& w) { return "rows " + w.sheet; },
                                [](const TableColumns& t) { return "table " + t.table; },
                                [](const Locator&) { return std::string("other"); },
                            });
  };
  EXPECT_EQ(kind_of(CellRange("s1", 1, 1, 2, 2)), "range s1");
  EXPECT_EQ(kind_of(WholeColumns("s2", 1, 1)), "columns s2");
  EXPECT_EQ(kind_of(WholeRows("s3", 1, 1)), "rows s3");
  EXPECT_EQ(kind_of(TableColumns("t4")), "table t4");
  EXPECT_EQ(kind_of(ParagraphLocator()), "other");

  const CellRange range("s1", 1, 1, 1, 1);
  // The result is the address of the argument itself, not of a copy, so it stays valid only as
  // long as that object. Other kinds, of this family or another, give null.
  EXPECT_EQ(as_cell_range(range), &range);
  EXPECT_EQ(as_cell_range(WholeRows("s1", 1, 1)), nullptr);
  EXPECT_EQ(as_cell_range(ParagraphLocator()), nullptr);

  // Without an overload for plain Locator the visitor still compiles; a foreign locator is then
  // met at run time with an error.
  const auto sheets_only = [](const Locator& l) {
    return visit_locator(l, base::Overload{
                                [](const CellRange&) { return 1; },
                                [](const WholeColumns&) { return 2; },
                                [](const WholeRows&) { return 3; },
                                [](const TableColumns&) { return 4; },
                            });
  };
  EXPECT_EQ(sheets_only(TableColumns("t1")), 4);
  EXPECT_MORVA_ERROR(sheets_only(ParagraphLocator()), ErrorCode::INTERNAL, "not_a_sheet_locator");
  EXPECT_MORVA_ERROR(locator_to_json(ParagraphLocator()), ErrorCode::INTERNAL,
                     "not_a_sheet_locator");
}

TEST(LocatorJsonTest, RoundTripsEveryKindInFieldOrder) {
  // The table columns 3, 1 are deliberately out of order: their sequence is part of the value and
  // must survive the round trip.
  std::vector<LocatorPtr> locators = {
      std::make_shared<CellRange>("s1", 2, 3, 201, 3),
      std::make_shared<WholeColumns>("s2", 1, 4),
      std::make_shared<WholeRows>("s3", 5, 9),
      std::make_shared<TableColumns>("t1", std::vector<std::int64_t>{3, 1}),
  };
  // Matched with the locators above by position, so both lists must grow together. The texts are
  // compared literally, which works because ordered_json keeps the order in which fields were
  // inserted.
  const char* expected[] = {
      R"({"kind":"cell_range","sheet":"s1","row1":2,"col1":3,"row2":201,"col2":3})",
      R"({"kind":"whole_columns","sheet":"s2","col1":1,"col2":4})",
      R"({"kind":"whole_rows","sheet":"s3","row1":5,"row2":9})",
      R"({"kind":"table_columns","table":"t1","columns":[3,1]})",
  };
  for (std::size_t i = 0; i < locators.size(); ++i) {
    Json json = locator_to_json(*locators[i]);
    EXPECT_EQ(json.dump(), expected[i]);
    LocatorPtr back = locator_from_json(json);
    EXPECT_TRUE(back->equals(*locators[i])) << back->repr();
  }
}

TEST(LocatorJsonTest, ColumnsAcceptDigitStringsAndCutFractions) {
  // Fractions are cut toward zero: 3.9 becomes 3, and -1.5 becomes -1, not -2. This leniency is
  // for the columns list alone; a row given as "2" or 1.5 is refused in the defect cases below.
  LocatorPtr l = locator_from_json(Json::parse(R"({"kind":"table_columns","table":"t2",
                                                   "columns":["2", 3.9, -1.5]})"));
  EXPECT_TRUE(l->equals(TableColumns("t2", {2, 3, -1})));
  // A missing columns field is not a defect but means an empty list.
  EXPECT_TRUE(locator_from_json(Json::parse(R"({"kind":"table_columns","table":"t2"})"))
                  ->equals(TableColumns("t2")));
}

TEST(LocatorJsonTest, DefectsAreBadTargetsWithoutDetail) {
  // The cases cover a value that is not an object, a missing or unknown kind, a missing, mistyped
  // or surplus field, and bad entries in columns. Surplus fields are refused rather than ignored,
  // so a new field needs a change in the reader too.
  const char* cases[] = {
      R"([1])",
      R"({"sheet":"s1","col1":1,"col2":1})",
      R"({"kind":"circle","sheet":"s1"})",
      R"({"kind":"whole_rows","sheet":"s1","row1":1})",
      R"({"kind":"whole_rows","sheet":"s1","row1":1,"row2":"2"})",
      R"({"kind":"whole_rows","sheet":1,"row1":1,"row2":2})",
      R"({"kind":"whole_rows","sheet":"s1","row1":1,"row2":2,"extra":0})",
      R"({"kind":"table_columns","table":"t1","columns":"1"})",
      R"({"kind":"table_columns","table":"t1","columns":["1a"]})",
      R"({"kind":"table_columns","table":"t1","columns":[null]})",
      R"({"kind":"cell_range","sheet":"s1","row1":1.5,"col1":1,"row2":2,"col2":2})",
  };
  for (const char* text : cases) {
    EXPECT_MORVA_ERROR(locator_from_json(Json::parse(text)), ErrorCode::INVALID_PLAN, "bad_targets")
        << text;
  }
  // The fields are complete and well typed, so reading succeeds and the shape check fails instead:
  // row 5 comes after row 2. The reason stays "bad_cell_range" and is not turned into
  // "bad_targets".
  const Json swapped =
      Json::parse(R"({"kind":"cell_range","sheet":"s1","row1":5,"col1":1,"row2":2,"col2":2})");
  EXPECT_MORVA_ERROR(locator_from_json(swapped), ErrorCode::INVALID_PLAN, "bad_cell_range");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
