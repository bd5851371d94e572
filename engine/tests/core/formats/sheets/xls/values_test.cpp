/*
 * Checks how cells of legacy .xls workbooks become typed values and then located values. A number
 * is read through its cell's format into a date, time, duration, integer or double; as_value turns
 * that into the general Value, and located adds sheet, position, group and label. The iterators
 * run this chain over a sheet, changing the zero-based BIFF positions to one-based ones, and
 * iter_xls_values keeps only cells inside zones. Most workbooks here come from synthetic, whose XF
 * order fixes the xf numbers the cases use.
 */
#include "morva/core/formats/sheets/xls/values.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "morva/core/errors.hpp"
#include "tests/core/formats/sheets/open_fixtures.hpp"
#include "tests/core/formats/sheets/xls/biff_test_streams.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xls {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Duration;
using base::Time;
using test::Bytes;
using test::cell_head;
using test::StreamBuilder;

using morva::testing::read_bytes;

using ::morva::testing::office_fixture;

// Puts the whole sheet into one zone, apart from the column in skip_col. The empty flag is
// independent of lookup, which still returns the zone id when the flag is set.
class AllZones final : public ZoneLookup {
 public:
  explicit AllZones(std::string tid, bool empty = false) : tid_(std::move(tid)), empty_(empty) {}
  bool empty() const override { return empty_; }
  // Null means the cell lies in no zone; otherwise the pointer refers to this object's own string
  // and is valid only while the object lives.
  const std::string* lookup(std::int64_t, std::int64_t col) const override {
    return col == skip_col ? nullptr : &tid_;
  }
  // One-based, like the columns passed to lookup, so -1 matches no column.
  std::int64_t skip_col = -1;

 private:
  std::string tid_;
  bool empty_;
};

// The index counts from 1: sheet_ctx(1) describes what the workbook returns as sheet(0). Null
// zones mean the sheet has none.
XlsSheet sheet_ctx(std::int64_t index, std::shared_ptr<const ZoneLookup> zones = nullptr) {
  XlsSheet s;
  s.sheet_id = "s" + std::to_string(index);
  s.index = index;
  s.zones = std::move(zones);
  return s;
}

// A one-sheet BIFF8 workbook whose sheet body `body` writes.
LegacyWorkbook synthetic(const std::function<void(StreamBuilder&)>& body,
                         bool broken_second = false) {
  StreamBuilder b;
  b.bof(0x0600, 0x0005);
  b.rec(0x041E, Bytes().u16(164).str16("[h]:mm"));
  // The position in this list is the xf number cells refer to, so inserting a format shifts the
  // meaning of every later xf in the tests. 164 is the custom format written just above; the
  // others are built-in numbers.
  for (std::uint16_t fmt : {0, 14, 22, 21, 164, 46, 10}) {
    b.rec(0x00E0, Bytes().u16(0).u16(fmt).u32(0).u32(0).u32(0).u32(0).u16(0));
  }
  std::size_t at = b.boundsheet8("S");
  // The placeholder 0 is never used as an address, since both uses of at2 depend on broken_second.
  std::size_t at2 = broken_second ? b.boundsheet8("Broken") : 0;
  b.eof();
  b.set_offset(at);
  b.bof(0x0600, 0x0010);
  body(b);
  b.eof();
  if (broken_second) {
    // The second sheet's offset points at a NUMBER record, so the workbook still opens and only
    // reading that sheet fails.
    b.set_offset(at2);
    b.rec(0x0203, cell_head(0, 0).f64(1));  // no BOF: reading this sheet fails
  }
  return LegacyWorkbook(xls::BiffWorkbook::from_stream(b.get()));
}

// ---- the date rule, against what xlrd reads -----------------------------

TEST(LegacyWorkbook, TypedValuesOfTheFixture) {
  LegacyWorkbook wb = LegacyWorkbook::open(read_bytes(office_fixture("types.xls")));
  LegacySheet sheet = wb.sheet(0);
  std::map<std::pair<std::int64_t, std::int64_t>, XlsValue> got;
  for (const auto& c : sheet.cells()) got[{c.row, c.col}] = sheet.value(c);
  struct Case {
    std::int64_t row, col;
    XlsValue value;
  };
  // The comparison covers the type as well as the value: 42 must arrive as an integer and not as
  // 42.0, and error cells arrive as their text.
  const Case cases[] = {
      {0, 0, std::string("text")},
      {0, 1, std::int64_t{42}},
      {0, 2, -7.25},
      {0, 3, 1e300},
      {1, 0, true},
      {1, 2, std::string("#DIV/0!")},
      {1, 3, std::string("#N/A")},
      {1, 4, std::string(" lead")},
      {2, 0, Date{2024, 1, 15}},
      {2, 1, DateTime{{2024, 1, 15}, {12, 0, 0, 0}}},
      {2, 2, Time{6, 0, 0, 0}},
      {2, 3, DateTime{{2024, 1, 15}, {8, 30, 15, 0}}},
      {2, 4, Duration{1, 43200, 0}},  // [h]:mm:ss, 1.5 days
      {3, 1, std::int64_t{123456789}},
      {3, 2, 0.25},
      {4, 2, std::int64_t{3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    auto key = std::make_pair(c.row, c.col);
    // Checked first because got[key] would insert a default value for a missing cell and hide the
    // real cause.
    ASSERT_TRUE(got.count(key));
    EXPECT_EQ(got[key], c.value);
  }
  EXPECT_EQ(*sheet.first_cell(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(*sheet.last_cell(), std::make_pair(std::int64_t{7}, std::int64_t{5}));
}

TEST(LegacyWorkbook, Date1904MatchesXlrd) {
  LegacyWorkbook wb = LegacyWorkbook::open(read_bytes(office_fixture("date1904.xls")));
  std::ifstream js(office_fixture("date1904.xls.json"));
  auto expected = nlohmann::json::parse(js)["sheets"][0]["cells"];
  LegacySheet sheet = wb.sheet(0);
  ASSERT_EQ(sheet.cells().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    XlsValue v = sheet.value(sheet.cells()[i]);
    if (expected[i]["type"] != "date") {
      // The fixture's cells that are not dates all hold 5.
      EXPECT_EQ(v, XlsValue(std::int64_t{5}));
      continue;
    }
    auto t = expected[i]["tuple"].get<std::vector<int>>();
    // The dump's tuple runs from year to second and has no microseconds, hence the 0.
    DateTime dt{{t[0], t[1], t[2]}, {t[3], t[4], t[5], 0}};
    // A date format yields a plain Date for a whole serial; it is widened to midnight so that both
    // forms compare with the dump's full tuple.
    if (const auto* d = std::get_if<Date>(&v)) {
      EXPECT_EQ((DateTime{*d, {}}), dt);
    } else {
      EXPECT_EQ(std::get<DateTime>(v), dt);
    }
  }
}

TEST(LegacyWorkbook, NumbersByFormat) {
  // xf: 0 general, 1 date (14), 2 datetime (22), 3 time (21), 4 custom [h]:mm,
  // 5 built-in [h]:mm:ss (46), 6 percent (10); 99 lies outside the list.
  struct Case {
    std::uint16_t xf;
    double number;
    XlsValue expected;
  };
  // Integers stop at 2^53 - 1, beyond which doubles no longer hold every whole number. A date
  // format gives a Date for whole serials and a DateTime once there is a fraction, while a
  // datetime format keeps midnight. Serial 60 is Excel's nonexistent 29 February 1900 and reads as
  // 1 March. A time format accepts only part of one day, so 1.5 and -0.25 stay numbers. Minus one
  // hour is held as -1 day plus 82800 seconds, and an xf outside the list counts as general.
  const Case cases[] = {
      {0, 45306.0, std::int64_t{45306}},
      {0, -0.0, std::int64_t{0}},
      {0, 9007199254740991.0, std::int64_t{9007199254740991}},
      {0, 9007199254740992.0, 9007199254740992.0},
      {1, 45306.0, Date{2024, 1, 15}},
      {1, 45306.5, DateTime{{2024, 1, 15}, {12, 0, 0, 0}}},
      {1, 60.0, Date{1900, 3, 1}},
      {1, 59.0, Date{1900, 2, 28}},
      {1, 3e6, std::int64_t{3000000}},  // past 9999-12-31: stays a number
      {2, 45306.0, DateTime{{2024, 1, 15}, {}}},
      {3, 0.25, Time{6, 0, 0, 0}},
      {3, 0.999999, Time{23, 59, 59, 913600}},
      {3, 1.5, 1.5},
      {3, -0.25, -0.25},
      {4, 1.5, Duration{1, 43200, 0}},
      {5, -1.0 / 24, Duration{-1, 82800, 0}},
      {6, 0.5, 0.5},
      {99, 3.0, std::int64_t{3}},
  };
  auto wb = synthetic([&](StreamBuilder& b) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Case i becomes row i of column 0, so the cell list lines up with the cases by index.
      b.rec(0x0203, cell_head(static_cast<std::uint16_t>(i), 0, cases[i].xf).f64(cases[i].number));
    }
  });
  LegacySheet sheet = wb.sheet(0);
  ASSERT_EQ(sheet.cells().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sheet.value(sheet.cells()[i]), cases[i].expected);
  }
}

// Only a bracketed h, m or s unit in the first section counts. Colours and locale tags also use
// brackets, quoted text is literal, and "hh:mm;[h]:mm" has its elapsed unit in the second section.
TEST(LegacyWorkbook, ElapsedFormats) {
  EXPECT_TRUE(is_elapsed_format("[h]:mm:ss"));
  EXPECT_TRUE(is_elapsed_format("[MM]:ss"));
  EXPECT_TRUE(is_elapsed_format("[ss].00"));
  EXPECT_FALSE(is_elapsed_format("[Red]0.00"));
  EXPECT_FALSE(is_elapsed_format("\"[h]\" 0"));
  EXPECT_FALSE(is_elapsed_format("hh:mm;[h]:mm"));
  EXPECT_FALSE(is_elapsed_format("[$-409]h:mm"));
}

TEST(LegacyWorkbook, SerialsBothWays) {
  struct Case {
    double serial;
    bool date1904;
    DateTime dt;
  };
  // These serials convert in both directions. In the 1904 system day 0 is 1 January 1904, so 1462,
  // one more than the 1461 days of four years with a leap day, is 2 January 1908.
  const Case cases[] = {
      {-1, false, {{1899, 12, 30}, {}}},
      {0, false, {{1899, 12, 31}, {}}},
      {1, false, {{1900, 1, 1}, {}}},
      {61, false, {{1900, 3, 1}, {}}},
      {45679.5, false, {{2025, 1, 22}, {12, 0, 0, 0}}},
      {2958465, false, {{9999, 12, 31}, {}}},
      {0, true, {{1904, 1, 1}, {}}},
      {1462, true, {{1908, 1, 2}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(serial_to_datetime(c.serial, c.date1904), c.dt);
    EXPECT_EQ(datetime_to_serial(c.dt, c.date1904), c.serial);
  }
  // Kept out of the table because it does not round-trip: 60 and 61 both read as 1 March 1900, and
  // that date converts back to 61.
  EXPECT_EQ(serial_to_datetime(60, false), (DateTime{{1900, 3, 1}, {}}));
  // One day past 9999-12-31, the last date that can be represented.
  EXPECT_FALSE(serial_to_datetime(2958466, false).has_value());
  EXPECT_FALSE(serial_to_datetime(std::nan(""), false).has_value());
  // The last second of 28 February is 59 + 86399/86400, still below 60; the extra day is counted
  // only from 1 March on.
  EXPECT_EQ(datetime_to_serial({{1900, 2, 28}, {23, 59, 59, 0}}, false), 59.99998842592593);
}

// ---- conversion and location ---------------------------------------------

TEST(XlsValues, AsValue) {
  struct Case {
    XlsValue in;
    Value out;
  };
  // Text of nothing but white space, the no-break space included, becomes an empty value, while
  // other text keeps its outer spaces. A DateTime at midnight keeps its type but gets the kind
  // DATE, and a single microsecond makes it DATETIME. Durations become text with the days apart:
  // 43200 seconds over one day read "1 day, 12:00:00".
  const Case cases[] = {
      {std::string(" \t\u00a0"), Value(std::monostate{}, ValueKind::UNKNOWN_TEXT)},
      {std::string(" x "), Value(std::string(" x "), ValueKind::UNKNOWN_TEXT)},
      {true, Value(true, ValueKind::BOOLEAN)},
      {std::int64_t{0}, Value(std::int64_t{0}, ValueKind::NUMBER)},
      {2.5, Value(2.5, ValueKind::NUMBER)},
      {DateTime{{2024, 1, 15}, {}}, Value(DateTime{{2024, 1, 15}, {}}, ValueKind::DATE)},
      {DateTime{{2024, 1, 15}, {0, 0, 0, 1}},
       Value(DateTime{{2024, 1, 15}, {0, 0, 0, 1}}, ValueKind::DATETIME)},
      {Date{2024, 1, 15}, Value(Date{2024, 1, 15}, ValueKind::DATE)},
      {Time{6, 0, 0, 0}, Value(Time{6, 0, 0, 0}, ValueKind::TIME)},
      {Duration{1, 43200, 0}, Value(std::string("1 day, 12:00:00"), ValueKind::UNKNOWN_TEXT)},
      {Duration{-1, 86399, 0}, Value(std::string("-1 day, 23:59:59"), ValueKind::UNKNOWN_TEXT)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(as_value(cases[i].in), cases[i].out);
  }
  EXPECT_TRUE(as_value(std::string("  ")).is_empty());
}

TEST(XlsValues, LocatedGroupsAndLabels) {
  XlsSheet s = sheet_ctx(2);
  s.labels = {{3, "Email"}};
  // Labels apply only to rows below the header row, so the cell in row 3 itself gets none.
  s.header_row = 3;
  LocatedValue above = located(s, "z1", 3, 3, Value(std::string("x")));
  LocatedValue below = located(s, "z1", 4, 3, Value(std::string("x")));
  LocatedValue other = located(s, "z1", 4, 4, Value(std::string("x")));
  // The group is sheet id and column without the row, so values of one column share it.
  EXPECT_EQ(below.group(), "s2:3");
  EXPECT_EQ(below.where(), (Where{"s2", 4, 3}));
  EXPECT_EQ(above.label(), "");
  EXPECT_EQ(below.label(), "Email");
  EXPECT_EQ(other.label(), "");
  // With 0 there is no header row, and even row 1 takes its column's label.
  s.header_row = 0;
  EXPECT_EQ(located(s, "z1", 1, 3, Value(std::string("x"))).label(), "Email");
  EXPECT_FALSE(below.decimal().has_value());
}

TEST(XlsValues, SheetPrintsNoUserData) {
  XlsSheet s = sheet_ctx(1);
  s.name = "Payroll 2024";
  s.labels = {{1, "Salary"}};
  std::string text = to_string(s);
  // The name and the column labels are user data and must not show up in printed text.
  EXPECT_EQ(text, "XlsSheet(sheet_id=s1, index=1, state=visible, zones=None, header_row=0)");
}

// ---- enumeration and the collect pass ----------------------------------------------

TEST(IterXlsCells, PositionsSkipsAndOrder) {
  auto wb = synthetic([](StreamBuilder& b) {
    b.rec(0x0204, cell_head(4, 2).str16("c5"));
    b.rec(0x0204, cell_head(4, 3).str16(""));  // the empty text is not reported
    // Zero, false and text of blanks are still reported; of the five cells only the empty text is
    // dropped.
    b.rec(0x0203, cell_head(5, 2).f64(0));
    b.rec(0x0205, cell_head(5, 3).u8(0).u8(0));  // false
    b.rec(0x0204, cell_head(5, 4).str16("  "));
  });
  XlsSheet s = sheet_ctx(1);
  std::vector<std::tuple<std::int64_t, std::int64_t, XlsValue>> got;
  for (XlsCell& c : iter_xls_cells(wb, s, nullptr)) got.emplace_back(c.row, c.col, c.value);
  ASSERT_EQ(got.size(), 4u);
  // The record's row 4 and column 2 come out as 5 and 3.
  EXPECT_EQ(got[0], std::make_tuple(std::int64_t{5}, std::int64_t{3}, XlsValue(std::string("c5"))));
  EXPECT_EQ(std::get<2>(got[1]), XlsValue(std::int64_t{0}));
  EXPECT_EQ(std::get<2>(got[2]), XlsValue(false));
  EXPECT_EQ(std::get<2>(got[3]), XlsValue(std::string("  ")));
}

TEST(IterXlsCells, CancellationEveryFiveThousandCells) {
  // The token is cancelled before reading starts, yet 4999 cells pass, because it is looked at
  // only on every 5000th cell.
  for (int cells : {4999, 5000}) {
    SCOPED_TRACE(cells);
    auto wb = synthetic([&](StreamBuilder& b) {
      for (int i = 0; i < cells; ++i) {
        // A hundred cells per row keeps 5000 cells within rows 0 to 49 and inside the 256 columns
        // of an .xls sheet.
        b.rec(0x0203, cell_head(static_cast<std::uint16_t>(i / 100), i % 100).f64(i));
      }
    });
    CancelToken token;
    token.cancel();
    XlsSheet s = sheet_ctx(1);
    base::Pull<XlsCell> found = iter_xls_cells(wb, s, &token);
    int seen = 0;
    // The count lives outside the lambda so that it survives the error thrown in the middle of the
    // loop.
    const auto drain = [&] {
      while (found.next()) ++seen;
    };
    if (cells == 4999) {
      drain();
    } else {
      EXPECT_MORVA_ERROR(drain(), ErrorCode::CANCELLED, "");
    }
    // Both runs end at 4999: the 5000th cell raises the error before it is handed out.
    EXPECT_EQ(seen, 4999);
  }
}

TEST(IterXlsValues, YieldsZoneCellsAndSkipsSheetsWithoutZones) {
  auto wb = synthetic(
      [](StreamBuilder& b) {
        b.rec(0x0204, cell_head(0, 0).str16("name"));
        b.rec(0x0204, cell_head(0, 1).str16("skip me"));
        b.rec(0x0204, cell_head(1, 0).str16("   "));  // empty once stripped
        b.rec(0x0203, cell_head(1, 1).f64(12));
        b.rec(0x0203, cell_head(2, 0).f64(1.5));
      },
      /*broken_second=*/true);
  auto zones = std::make_shared<AllZones>("z1");
  // Column 2 here is column 1 in the records, the one holding "skip me" and 12.
  zones->skip_col = 2;
  // The second sheet cannot be read: it must not be asked for, since it has
  // no zones (and a third record points at it with an empty lookup).
  std::vector<XlsSheet> sheets = {sheet_ctx(1, zones), sheet_ctx(2),
                                  sheet_ctx(2, std::make_shared<AllZones>("z2", true))};
  base::Pull<LocatedValue> values = iter_xls_values(wb, sheets, nullptr);
  std::vector<LocatedValue> got;
  while (auto lv = values.next()) got.push_back(*lv);
  // Of five cells, two lie in the skipped column and one is blank text, which leaves two.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].where(), (Where{"s1", 1, 1}));
  EXPECT_EQ(got[0].value(), Value(std::string("name"), ValueKind::UNKNOWN_TEXT));
  EXPECT_EQ(got[1].where(), (Where{"s1", 3, 1}));
  EXPECT_EQ(got[1].value(), Value(1.5, ValueKind::NUMBER));
  EXPECT_EQ(got[1].group(), "s1:1");

  // A sheet with zones that cannot be read fails with the reader's error.
  std::vector<XlsSheet> bad = {sheet_ctx(2, zones)};
  base::Pull<LocatedValue> failing = iter_xls_values(wb, bad, nullptr);
  // Nothing is read until the first value is pulled, so the error surfaces in next() and not where
  // the iterator is made.
  EXPECT_MORVA_ERROR(failing.next(), ErrorCode::FILE_CORRUPT, "bad_xls");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xls
