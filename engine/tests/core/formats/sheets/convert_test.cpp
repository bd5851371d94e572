// Expected texts and dates come from python3's datetime, timedelta and
// '%.15g' on this machine (run once; the values are written out here).
#include "morva/core/formats/sheets/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morva/base/dates.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using xlsx::CellType;
using xlsx::FormatKind;

// These are positions in the first list of styles(), not format ids: DATE is 1 and leads to format
// 164, PERCENT is 5 and leads to 168. Changing the order there without changing it here would
// silently test other formats.
constexpr std::int64_t GENERAL = 0, DATE = 1, DATETIME = 2, TIME = 3, CURRENCY = 4, PERCENT = 5;

// The first list maps a cell's style index to a number format id, the second gives the format
// codes of the custom ids. Id 0 needs no code, since it is the built-in General format.
xlsx::Styles styles() {
  return xlsx::Styles({0, 164, 165, 166, 167, 168}, {{164, "yyyy-mm-dd"},
                                                     {165, "yyyy-mm-dd hh:mm"},
                                                     {166, "hh:mm:ss"},
                                                     {167, "[$\xE2\x82\xAC-407] #,##0.00"},
                                                     {168, "0.00%"}});
}

std::string iso(const base::DateTime& dt) {
  return base::isoformat(dt, ' ');
}

// Runs one hand-made cell through to_python and returns the value with the kind of its format. A
// value of nullopt stands for a cell that stores nothing, which is not the same as a stored empty
// string.
std::pair<CellValue, FormatKind> convert(CellType type, std::int64_t style,
                                         std::optional<std::string> value, bool date1904 = false) {
  xlsx::RawCell cell;
  cell.type = type;
  cell.style = style;
  cell.value = std::move(value);
  return to_python(cell, styles(), date1904);
}

TEST(SerialTest, Serial1900) {
  struct Case {
    double serial;
    const char* expected;
  };
  // The 1900 system counts a 29 February 1900 that never existed, as serial 60. Up to 60 the days
  // count from 1899-12-31, so 59 is 28 February and 60 lands on 1 March; above 60 one day is taken
  // off, so 61 is 1 March as well. The last two cases are the first and last day that a four-digit
  // year from 1 on can hold.
  const Case cases[] = {
      {-1, "1899-12-30 00:00:00"},      {0, "1899-12-31 00:00:00"},
      {1, "1900-01-01 00:00:00"},       {59, "1900-02-28 00:00:00"},
      {60, "1900-03-01 00:00:00"},      {61, "1900-03-01 00:00:00"},
      {60.5, "1900-03-01 12:00:00"},    {0.5, "1899-12-31 12:00:00"},
      {45678, "2025-01-21 00:00:00"},   {45678.5, "2025-01-21 12:00:00"},
      {2958465, "9999-12-31 00:00:00"}, {-693594, "0001-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    auto dt = serial_to_datetime(c.serial, false);
    ASSERT_TRUE(dt) << c.serial;
    EXPECT_EQ(iso(*dt), c.expected) << c.serial;
  }
}

TEST(SerialTest, Serial1904) {
  struct Case {
    double serial;
    const char* expected;
  };
  // Here serial 0 is 1904-01-01 and no day is skipped. Four years with one leap day make 1461
  // days, so 1462 is 1908-01-02. The same day has a serial 1462 lower than in the 1900 system, as
  // the two upper limits show: 2958465 - 2957003 = 1462.
  const Case cases[] = {{0, "1904-01-01 00:00:00"},
                        {1, "1904-01-02 00:00:00"},
                        {1462, "1908-01-02 00:00:00"},
                        {2957003, "9999-12-31 00:00:00"},
                        {-695055, "0001-01-01 00:00:00"}};
  for (const Case& c : cases) {
    auto dt = serial_to_datetime(c.serial, true);
    ASSERT_TRUE(dt) << c.serial;
    EXPECT_EQ(iso(*dt), c.expected) << c.serial;
  }
}

TEST(SerialTest, OutOfRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The first two values lie one day past either end of the 1900 range. NaN needs care in a range
  // check, because it compares false with both limits and would slip through a test for too small
  // or too large.
  for (double s : {2958466.0, -693595.0, 1e7, -1e6, inf, -inf, std::nan("")}) {
    EXPECT_FALSE(serial_to_datetime(s, false)) << s;
  }
  EXPECT_FALSE(serial_to_datetime(2957004, true));
}

TEST(SerialTest, DatetimeToSerialNeverGivesSixty) {
  struct Case {
    base::DateTime value;
    bool date1904;
    double expected;
  };
  // The way back has to jump over the day that never was: one second before midnight on 28
  // February is 59 + 86399/86400, and the next second is 61. In the 1904 system 1900-01-01 is
  // -1460, four years of 365 days, as 1900 was no leap year. The doubles are compared exactly, so
  // the order of the arithmetic can matter.
  const Case cases[] = {
      {{{1900, 2, 28}, {23, 59, 59, 0}}, false, 59.99998842592593},
      {{{1900, 3, 1}, {}}, false, 61.0},
      {{{1900, 2, 28}, {}}, false, 59.0},
      {{{1899, 12, 31}, {}}, false, 0.0},
      {{{1899, 12, 30}, {}}, false, -1.0},
      {{{2025, 1, 22}, {12, 0, 0, 0}}, false, 45679.5},
      {{{1904, 1, 1}, {}}, true, 0.0},
      {{{1900, 1, 1}, {}}, true, -1460.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datetime_to_serial(c.value, c.date1904), c.expected) << iso(c.value);
  }
}

TEST(ToPythonTest, NumbersUnderDateFormats) {
  // A whole serial under a date format gives a Date, without a time part.
  auto [v1, k1] = convert(CellType::NUMBER, DATE, "45678");
  EXPECT_EQ(std::get<base::Date>(v1), (base::Date{2025, 1, 21}));
  EXPECT_EQ(k1, FormatKind::DATE);
  EXPECT_EQ(display(v1), "2025-01-21");

  // A fraction turns the value into a DateTime, yet the kind still reports the cell's format, so
  // kind and value type can differ.
  auto [v2, k2] = convert(CellType::NUMBER, DATE, "45678.5");
  EXPECT_EQ(iso(std::get<base::DateTime>(v2)), "2025-01-21 12:00:00");
  EXPECT_EQ(k2, FormatKind::DATE);
  EXPECT_EQ(display(v2), "2025-01-21 12:00:00");

  // Under a date-and-time format even a whole serial gives a DateTime. Its display leaves out a
  // time of midnight, so the text looks like that of a plain date.
  auto [v3, k3] = convert(CellType::NUMBER, DATETIME, "45678");
  EXPECT_EQ(iso(std::get<base::DateTime>(v3)), "2025-01-21 00:00:00");
  EXPECT_EQ(k3, FormatKind::DATETIME);
  EXPECT_EQ(display(v3), "2025-01-21");

  auto [v4, k4] = convert(CellType::NUMBER, DATE, "1462", true);
  EXPECT_EQ(std::get<base::Date>(v4), (base::Date{1908, 1, 2}));
}

// A valid workbook may hold any number in a date-formatted cell: it must
// still give a value, never a failure.
TEST(ToPythonTest, OutOfRangeSerialsStayNumbers) {
  struct Case {
    std::int64_t style;
    const char* text;
    const char* shown;
  };
  // The texts are parsed as numbers first, so "1e7" comes out as the integer 10000000 and is shown
  // without an exponent. The last case is a quarter day past midnight after the final valid day,
  // 2958465.
  const Case cases[] = {
      {DATE, "10000000", "10000000"},
      {DATE, "-1000000", "-1000000"},
      {DATETIME, "1e7", "10000000"},
      {DATE, "inf", "inf"},
      {DATE, "-inf", "-inf"},
      {DATETIME, "nan", "nan"},
      {DATE, "2958466.25", "2958466.25"},
  };
  for (const Case& c : cases) {
    auto [value, kind] = convert(CellType::NUMBER, c.style, c.text);
    // The kind follows the style even though no date could be made, so callers must look at the
    // value's own type before treating it as a date.
    EXPECT_EQ(kind, c.style == DATE ? FormatKind::DATE : FormatKind::DATETIME) << c.text;
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(value) ||
                std::holds_alternative<double>(value))
        << c.text;
    EXPECT_EQ(display(value), c.shown) << c.text;
  }
}

TEST(ToPythonTest, TimesOfDay) {
  struct Case {
    const char* text;
    const char* shown;
    bool is_time;
  };
  // Only serials from 0 up to, but not including, 1 become times; the rest stay numbers. The
  // fraction is rounded to microseconds: 0.3333333333333333 of 86400 seconds falls just short of
  // 28800 and still gives 08:00:00. With 0.999999999999 the rounding reaches the full 86400
  // seconds, which wraps to 00:00:00 instead of giving an hour of 24.
  const Case cases[] = {
      {"0.5", "12:00:00", true},
      {"0.25", "06:00:00", true},
      {"0.3333333333333333", "08:00:00", true},
      {"0.999999", "23:59:59.913600", true},
      {"0", "00:00:00", true},
      {"0.999999999999", "00:00:00", true},
      {"1.5", "1.5", false},
      {"-0.25", "-0.25", false},
      {"1", "1", false},
  };
  for (const Case& c : cases) {
    auto [value, kind] = convert(CellType::NUMBER, TIME, c.text);
    EXPECT_EQ(kind, FormatKind::TIME);
    EXPECT_EQ(std::holds_alternative<base::Time>(value), c.is_time) << c.text;
    EXPECT_EQ(display(value), c.shown) << c.text;
  }
}

TEST(ToPythonTest, StoredTypes) {
  struct Case {
    CellType type;
    std::int64_t style;
    std::optional<std::string> text;
    const char* shown;
    FormatKind kind;
  };
  // Text under General is reported as TEXT, but any other format here keeps its own kind. Number
  // texts that do not parse as a whole are kept as they are: "0x10" must not be read as
  // hexadecimal, nor "1_000" as a thousand. A valid ISO date is DATETIME whatever the style, even
  // under CURRENCY; an invalid one, such as 30 February, keeps its text and the kind of its style.
  // Booleans accept "1", "TRUE" and "true", but not "True".
  const Case cases[] = {
      {CellType::SHARED_STRING, GENERAL, "Ada", "Ada", FormatKind::TEXT},
      {CellType::SHARED_STRING, CURRENCY, "Ada", "Ada", FormatKind::CURRENCY},
      {CellType::INLINE_STRING, DATE, "Ada", "Ada", FormatKind::DATE},
      {CellType::FORMULA_STRING, GENERAL, "", "", FormatKind::TEXT},
      {CellType::BOOLEAN, GENERAL, "1", "TRUE", FormatKind::GENERAL},
      {CellType::BOOLEAN, GENERAL, "TRUE", "TRUE", FormatKind::GENERAL},
      {CellType::BOOLEAN, GENERAL, "true", "TRUE", FormatKind::GENERAL},
      {CellType::BOOLEAN, GENERAL, "True", "FALSE", FormatKind::GENERAL},
      {CellType::BOOLEAN, GENERAL, "0", "FALSE", FormatKind::GENERAL},
      {CellType::ERROR, PERCENT, "#N/A", "#N/A", FormatKind::PERCENT},
      {CellType::NUMBER, GENERAL, std::nullopt, "", FormatKind::GENERAL},
      {CellType::NUMBER, DATE, std::nullopt, "", FormatKind::DATE},
      {CellType::NUMBER, GENERAL, "1,5", "1,5", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "1E3", "1000", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, " 42 ", "42", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "-0", "0", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, ".5", "0.5", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "5.", "5", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "1e400", "inf", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "1_000", "1_000", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "0x10", "0x10", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "e5", "e5", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "1e", "1e", FormatKind::GENERAL},
      {CellType::NUMBER, PERCENT, "0.22", "0.22", FormatKind::PERCENT},
      {CellType::NUMBER, GENERAL, "9007199254740991", "9007199254740991", FormatKind::GENERAL},
      {CellType::NUMBER, GENERAL, "9007199254740992", "9.00719925474099e+15", FormatKind::GENERAL},
      {CellType::DATE_ISO, GENERAL, "2024-03-15", "2024-03-15", FormatKind::DATETIME},
      {CellType::DATE_ISO, CURRENCY, "2024-03-15T10:30:00", "2024-03-15 10:30:00",
       FormatKind::DATETIME},
      {CellType::DATE_ISO, GENERAL, "2024-03-15T10:30:00Z", "2024-03-15 10:30:00+00:00",
       FormatKind::DATETIME},
      {CellType::DATE_ISO, GENERAL, "2024-03-15 10:30:15.1234567-05:30",
       "2024-03-15 10:30:15-05:30", FormatKind::DATETIME},
      {CellType::DATE_ISO, GENERAL, "2024-03-15T10", "2024-03-15 10:00:00", FormatKind::DATETIME},
      {CellType::DATE_ISO, GENERAL, "2024-03-15T10:30,5", "2024-03-15T10:30,5",
       FormatKind::GENERAL},
      {CellType::DATE_ISO, DATE, "2024-02-30", "2024-02-30", FormatKind::DATE},
      {CellType::DATE_ISO, GENERAL, "15/03/2024", "15/03/2024", FormatKind::GENERAL},
      {CellType::DATE_ISO, GENERAL, "2024-03-15T", "2024-03-15T", FormatKind::GENERAL},
      {CellType::DATE_ISO, GENERAL, "2024-03-15T25:00", "2024-03-15T25:00", FormatKind::GENERAL},
  };
  for (const Case& c : cases) {
    auto [value, kind] = convert(c.type, c.style, c.text);
    EXPECT_EQ(display(value), c.shown) << (c.text ? *c.text : "<none>");
    EXPECT_EQ(kind, c.kind) << (c.text ? *c.text : "<none>");
  }
  // Integral numbers below 2^53 are exact integers; at 2^53 a double.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(
      convert(CellType::NUMBER, GENERAL, "9007199254740991").first));
  // From 2^53 on, neighbouring whole numbers can share one double, so an integer would claim
  // digits that the parsed value no longer has.
  EXPECT_TRUE(
      std::holds_alternative<double>(convert(CellType::NUMBER, GENERAL, "9007199254740992").first));
  // Turning negative zero into an integer drops its sign, so it is shown as "0" rather than "-0".
  EXPECT_EQ(std::get<std::int64_t>(convert(CellType::NUMBER, GENERAL, "-0.0").first), 0);
  EXPECT_TRUE(std::get<bool>(convert(CellType::BOOLEAN, GENERAL, "1").first));
  // A cell without a value is monostate even when its type says string.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      convert(CellType::FORMULA_STRING, GENERAL, std::nullopt).first));
}

TEST(DisplayTest, Numbers) {
  struct Case {
    double x;
    const char* shown;
  };
  // Whole numbers below 2^53 are written out in full: %.15g alone would turn 1e15 into "1e+15".
  // All others get 15 significant digits, which hides the binary error of 0.1 + 0.2.
  // 999999999999999.9 is not whole, so it rounds up to "1e+15", while 99999999999999.99 rounds to
  // a number of 15 digits and needs no exponent.
  const Case cases[] = {
      {1.0, "1"},
      {-0.0, "0"},
      {1e15, "1000000000000000"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {12345.678, "12345.678"},
      {123456789.12345679, "123456789.123457"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {99999999999999.99, "100000000000000"},
      {999999999999999.9, "1e+15"},
      {9007199254740992.0, "9.00719925474099e+15"},
      {1e16, "1e+16"},
      {-2.5e-300, "-2.5e-300"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-7.0, "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.x), c.shown) << c.x;
}

TEST(DisplayTest, OtherValues) {
  struct Case {
    CellValue value;
    const char* shown;
  };
  // A DateTime loses its fraction of a second by cutting, not rounding: 750000 microseconds still
  // show 12:00:00. A Time keeps its microseconds. At midnight an OffsetDateTime shows the date
  // alone, without its offset. Durations follow Python's timedelta, where only the days may be
  // negative: minus one hour is -1 day plus 23 hours.
  const Case cases[] = {
      {std::monostate{}, ""},
      {true, "TRUE"},
      {false, "FALSE"},
      {std::int64_t{-12345678901234}, "-12345678901234"},
      {std::string("  text "), "  text "},
      {base::Date{987, 5, 7}, "0987-05-07"},
      {base::DateTime{{2025, 1, 21}, {}}, "2025-01-21"},
      {base::DateTime{{2025, 1, 21}, {12, 0, 0, 750000}}, "2025-01-21 12:00:00"},
      {OffsetDateTime{{{2024, 3, 15}, {10, 30, 0, 0}}, 0}, "2024-03-15 10:30:00+00:00"},
      {OffsetDateTime{{{2024, 3, 15}, {10, 30, 0, 0}}, 120}, "2024-03-15 10:30:00+02:00"},
      {OffsetDateTime{{{2024, 3, 15}, {}}, 60}, "2024-03-15"},
      {base::Time{7, 59, 59, 997120}, "07:59:59.997120"},
      {base::Time{7, 5, 9, 0}, "07:05:09"},
      {*base::make_duration(1, 3723), "1 day, 1:02:03"},
      {*base::make_duration(2, 0), "2 days, 0:00:00"},
      {*base::make_duration(0, 5), "0:00:05"},
      {*base::make_duration(0, -3600), "-1 day, 23:00:00"},
      {*base::make_duration(-2, 0), "-2 days, 0:00:00"},
      {*base::make_duration(0, 0, 1500), "0:00:00.001500"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.value), c.shown);
}

TEST(ToValueTest, FirstRuleThatApplies) {
  const base::DateTime midnight{{2024, 3, 15}, {}};
  const base::DateTime one_micro{{2024, 3, 15}, {0, 0, 0, 1}};
  struct Case {
    CellValue value;
    std::optional<FormatKind> kind;
    bool error;
    Value expected;
  };
  // The order of the rules decides: the error flag comes before the value's type, and emptiness
  // before the format kind. A DateTime at midnight is classed as DATE but keeps its DateTime
  // value, and one microsecond is enough to make it DATETIME. The offset of an OffsetDateTime is
  // dropped without shifting the clock time. Numbers under GENERAL, TEXT or no kind at all become
  // NUMBER.
  const Case cases[] = {
      // The error flag wins, with the value's text form.
      {std::int64_t{7}, std::nullopt, true, Value("7", ValueKind::ERROR)},
      {std::string("#DIV/0!"), FormatKind::CURRENCY, true, Value("#DIV/0!", ValueKind::ERROR)},
      {std::string(""), std::nullopt, false, Value(std::monostate{}, ValueKind::EMPTY)},
      {std::monostate{}, FormatKind::DATE, false, Value(std::monostate{}, ValueKind::EMPTY)},
      // Blanks are text, not empty.
      {std::string("   "), std::nullopt, false, Value("   ", ValueKind::UNKNOWN_TEXT)},
      {false, FormatKind::NUMBER, false, Value(false, ValueKind::BOOLEAN)},
      {midnight, std::nullopt, false, Value(midnight, ValueKind::DATE)},
      {one_micro, std::nullopt, false, Value(one_micro, ValueKind::DATETIME)},
      {OffsetDateTime{one_micro, 120}, std::nullopt, false, Value(one_micro, ValueKind::DATETIME)},
      {base::Date{2024, 3, 15}, std::nullopt, false,
       Value(base::Date{2024, 3, 15}, ValueKind::DATE)},
      {base::Time{7, 5, 9, 0}, std::nullopt, false, Value(base::Time{7, 5, 9, 0}, ValueKind::TIME)},
      {0.25, FormatKind::PERCENT, false, Value(0.25, ValueKind::PERCENT)},
      {std::int64_t{3}, FormatKind::NUMBER, false, Value(std::int64_t{3}, ValueKind::NUMBER)},
      {std::int64_t{3}, FormatKind::GENERAL, false, Value(std::int64_t{3}, ValueKind::NUMBER)},
      {std::int64_t{3}, std::nullopt, false, Value(std::int64_t{3}, ValueKind::NUMBER)},
      {std::int64_t{3}, FormatKind::TIME, false, Value(std::int64_t{3}, ValueKind::TIME)},
      {2.5, FormatKind::TEXT, false, Value(2.5, ValueKind::NUMBER)},
      {100.0, FormatKind::CURRENCY, false, Value(100.0, ValueKind::CURRENCY)},
      // The format kind matters for numbers only.
      {std::string("12"), FormatKind::CURRENCY, false, Value("12", ValueKind::UNKNOWN_TEXT)},
      {*base::make_duration(1, 3723), std::nullopt, false,
       Value("1 day, 1:02:03", ValueKind::UNKNOWN_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_value(c.value, c.kind, c.error), c.expected);
  }
}

TEST(ToValueTest, TextForm) {
  struct Case {
    CellValue value;
    const char* text;
  };
  // Unlike display, this form is Python's str(): "True" instead of "TRUE", "3.0" instead of "3",
  // and midnight and microseconds are written out. An offset of -90 minutes must give -01:30, so
  // the sign has to be split off before dividing into hours and minutes; rounding down would give
  // -2 hours.
  const Case cases[] = {
      {true, "True"},
      {std::int64_t{-42}, "-42"},
      {3.0, "3.0"},
      {1e16, "1e+16"},
      {0.00001, "1e-05"},
      {base::Date{2024, 3, 15}, "2024-03-15"},
      {base::DateTime{{2024, 3, 15}, {}}, "2024-03-15 00:00:00"},
      {base::DateTime{{2024, 3, 15}, {1, 2, 3, 4}}, "2024-03-15 01:02:03.000004"},
      {OffsetDateTime{{{2024, 3, 15}, {10, 30, 0, 0}}, -90}, "2024-03-15 10:30:00-01:30"},
      {base::Time{7, 5, 9, 0}, "07:05:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_form(c.value), c.text);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
