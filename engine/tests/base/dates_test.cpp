/*
 * Checks calendar arithmetic, durations and ISO text against tables of Python's results, plus
 * hand-picked limits. Functions that can leave the supported range, or fail to parse, return an
 * optional; the table tests first assert that its presence matches the case's ok flag and only
 * then read the value. Dates are converted through day ordinals starting at 1 for 0001-01-01.
 * Durations are normalised so that only the days field can be negative, which explains many of the
 * expected values.
 */
#include "morva/base/dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "morva/base/numbers.hpp"

namespace morva::base {
namespace MORVA_TEST_FILE {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct DateCase {
  Date date;
  std::int64_t ordinal;
  // Counted from 0; the ISO weekday is expected to be one higher.
  int weekday;
  const char* iso;
};
struct OrdinalCase {
  std::int64_t ordinal;
  bool ok;
  Date date;
};
struct AddDaysCase {
  Date date;
  std::int64_t days;
  bool ok;
  Date expected;
};
struct TimeCase {
  Time time;
  const char* iso;
  const char* datetime_iso;  // the time on 2025-01-21
  const char* datetime_str;
};
// The first three fields are raw arguments that may exceed their units; expected is the normalised
// form. For example, 0 days and 108000 seconds become 1 day and 21600 seconds.
struct DurationCase {
  std::int64_t days;
  std::int64_t seconds;
  std::int64_t microseconds;
  bool ok;
  Duration expected;
  const char* text;
  // Compared for exact equality, so the computation must round to the very same double as
  // Python's.
  double total_seconds;
};
struct FloatDurationCase {
  double value;
  bool ok;
  Duration expected;
};
struct DateTimeAddCase {
  DateTime value;
  Duration duration;
  bool ok;
  DateTime expected;
};
struct IsoDateCase {
  std::string_view text;
  bool ok;
  Date expected;
};
struct IsoTimeCase {
  std::string_view text;
  bool ok;
  Time expected;
};
struct IsoDateTimeCase {
  std::string_view text;
  bool ok;
  DateTime expected;
};

// Python's answers for the same inputs, produced once by
// tables/make_date_tables.py.
#include "tables/date_tables_generated.inc"

// Prints the stored fields as they are, so a wrongly normalised duration stays visible: minus one
// microsecond shows as "-1d 86399s 999999us".
std::string show(const Duration& d) {
  return std::to_string(d.days) + "d " + std::to_string(d.seconds) + "s " +
         std::to_string(d.microseconds) + "us";
}

TEST(DateTest, OrdinalWeekdayAndIsoformatMatchPython) {
  for (const auto& c : kDateCases) {
    EXPECT_TRUE(is_valid(c.date)) << c.iso;
    EXPECT_EQ(to_ordinal(c.date), c.ordinal) << c.iso;
    EXPECT_EQ(weekday(c.date), c.weekday) << c.iso;
    EXPECT_EQ(isoweekday(c.date), c.weekday + 1) << c.iso;
    EXPECT_EQ(isoformat(c.date), c.iso);
    EXPECT_EQ(str(c.date), c.iso);
    EXPECT_EQ(from_ordinal(c.ordinal), c.date) << c.iso;
  }
}

TEST(DateTest, FromOrdinalKeepsToTheRange) {
  for (const auto& c : kOrdinalCases) {
    const auto got = from_ordinal(c.ordinal);
    ASSERT_EQ(got.has_value(), c.ok) << c.ordinal;
    if (c.ok) {
      EXPECT_EQ(*got, c.date) << c.ordinal;
    }
  }
}

TEST(DateTest, OrdinalsRoundTripOverTheWholeRange) {
  // Every day from 0001-01-01 to 9999-12-31, in order, without a gap.
  Date previous{1, 1, 1};
  // Assertions rather than expectations stop at the first bad day instead of reporting millions of
  // failures.
  for (std::int64_t n = 1; n <= kMaxOrdinal; ++n) {
    const auto date = from_ordinal(n);
    ASSERT_TRUE(date.has_value());
    ASSERT_TRUE(is_valid(*date)) << n;
    ASSERT_EQ(to_ordinal(*date), n);
    // Day 1 has no predecessor: previous starts as that same date, so a strict comparison would
    // fail.
    if (n > 1) {
      ASSERT_LT(previous, *date);
    }
    previous = *date;
  }
  EXPECT_EQ(previous, (Date{9999, 12, 31}));
}

TEST(DateTest, ValidityFollowsTheGregorianCalendar) {
  struct Case {
    int year, month, day;
    bool valid;
  };
  // Century years are leap years only when divisible by 400, hence 2000 passes and 1900 does not.
  // Zero, negative and too large fields must be refused, not wrapped into the next unit.
  const Case cases[] = {
      {1, 1, 1, true},      {9999, 12, 31, true}, {0, 12, 31, false},    {10000, 1, 1, false},
      {2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},   {2023, 2, 29, false},
      {2021, 4, 31, false}, {2021, 4, 30, true},  {2021, 13, 1, false},  {2021, 0, 1, false},
      {2021, 1, 0, false},  {-1, 1, 1, false},    {2021, 12, 32, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_date(c.year, c.month, c.day), c.valid)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(make_date(c.year, c.month, c.day).has_value(), c.valid);
  }
  // A month outside the calendar has zero days, so no day number can fit it.
  EXPECT_EQ(days_in_month(2021, 13), 0);
  EXPECT_FALSE(make_time(24, 0, 0).has_value());
  EXPECT_FALSE(make_time(0, 0, 0, 1000000).has_value());
  EXPECT_FALSE(make_time(-1, 0, 0).has_value());
  EXPECT_TRUE(make_time(23, 59, 59, 999999).has_value());
}

TEST(DateTest, AddDaysMatchesPythonAndStaysInRange) {
  for (const auto& c : kAddDaysCases) {
    const auto got = add_days(c.date, c.days);
    ASSERT_EQ(got.has_value(), c.ok) << isoformat(c.date) << " + " << c.days;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << isoformat(c.date) << " + " << c.days;
    }
  }
  // Adding INT64_MAX to the positive ordinal of this date would overflow, so the range check must
  // not rely on a plain sum.
  for (std::int64_t extreme : {INT64_MAX, INT64_MIN})
    EXPECT_FALSE(add_days(Date{2000, 1, 1}, extreme).has_value());
}

TEST(DateTest, DurationArithmeticUsesWholeDaysOnly) {
  const Date day{2025, 1, 1};
  // Thirty hours normalise to 1 day and 21600 seconds; the day is added and the remaining six
  // hours are dropped.
  EXPECT_EQ(add(day, *make_duration(0, 30 * 3600)), (Date{2025, 1, 2}));
  // Python's own answers: only the days field of the normalised duration
  // counts, so subtracting an hour keeps the day and adding minus one hour
  // (days -1, seconds 82800) goes back one.
  EXPECT_EQ(subtract(day, *make_duration(0, 3600)), (Date{2025, 1, 1}));
  EXPECT_EQ(add(day, *make_duration(0, -3600)), (Date{2024, 12, 31}));
  // The days field is -1, so subtracting it moves one day forward. Negating the whole duration
  // first would give 0 days and 82800 seconds and wrongly stay on January 1.
  EXPECT_EQ(subtract(day, *make_duration(-1, 3600)), (Date{2025, 1, 2}));
  EXPECT_EQ(difference(Date{2025, 1, 21}, Date{1899, 12, 30}), (Duration{45678, 0, 0}));
  EXPECT_EQ(difference(Date{1, 1, 1}, Date{9999, 12, 31}), (Duration{-3652058, 0, 0}));
  // Both results leave the calendar: one falls before year 1, the other, by subtracting a negative
  // span, runs past year 9999.
  EXPECT_FALSE(subtract(Date{1, 1, 1}, *make_duration(1)).has_value());
  EXPECT_FALSE(subtract(day, *make_duration(-kMaxDurationDays)).has_value());
}

TEST(TimeTest, IsoformatAndStrMatchPython) {
  for (const auto& c : kTimeCases) {
    EXPECT_EQ(isoformat(c.time), c.iso);
    EXPECT_EQ(str(c.time), c.iso);
    // The date must match the one behind the table's datetime texts.
    const DateTime value{Date{2025, 1, 21}, c.time};
    EXPECT_EQ(isoformat(value), c.datetime_iso);
    EXPECT_EQ(str(value), c.datetime_str);
  }
}

TEST(DurationTest, NormalisationStrAndTotalSecondsMatchPython) {
  for (const auto& c : kDurationCases) {
    const auto got = make_duration(c.days, c.seconds, c.microseconds);
    ASSERT_EQ(got.has_value(), c.ok) << c.days << " " << c.seconds << " " << c.microseconds;
    // Both sides agree that the input is out of range, so there is no value to read.
    if (!c.ok) continue;
    EXPECT_EQ(*got, c.expected) << show(*got);
    EXPECT_EQ(str(*got), c.text);
    EXPECT_EQ(total_seconds(*got), c.total_seconds) << c.text;
    const auto micros = total_microseconds(*got);
    // A valid duration can be too large for a microsecond total, as the largest one is, so the
    // round trip is checked only where a total exists.
    if (micros) {
      EXPECT_EQ(duration_from_microseconds(*micros), *got) << c.text;
    }
  }
}

TEST(DurationTest, FromFloatDaysAndSecondsMatchesPython) {
  for (const auto& c : kFloatDayCases) {
    const auto got = duration_from_days(c.value);
    ASSERT_EQ(got.has_value(), c.ok) << repr_float(c.value);
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << repr_float(c.value) << " gave " << show(*got);
    }
  }
  // Seconds have their own table because the fraction is scaled differently: 0.5 means half a
  // second here but twelve hours above.
  for (const auto& c : kFloatSecondCases) {
    const auto got = duration_from_seconds(c.value);
    ASSERT_EQ(got.has_value(), c.ok) << repr_float(c.value);
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << repr_float(c.value) << " gave " << show(*got);
    }
  }
}

TEST(DurationTest, SumsAndNegationKeepToTheRange) {
  // The maximum is one microsecond short of another full day, so adding one carries into the days
  // field and leaves the range. The minimum has zero in its smaller fields because they only count
  // upwards.
  const Duration max{kMaxDurationDays, 86399, 999999};
  const Duration min{-kMaxDurationDays, 0, 0};
  EXPECT_FALSE(add(max, *make_duration(0, 0, 1)).has_value());
  EXPECT_FALSE(subtract(min, *make_duration(0, 0, 1)).has_value());
  EXPECT_EQ(negate(min), (Duration{kMaxDurationDays, 0, 0}));
  // -timedelta.max is below timedelta.min: OverflowError in Python.
  EXPECT_FALSE(negate(max).has_value());
  // One day back plus 86399.999999 seconds forward is minus one microsecond; the next check
  // carries the other way, back to zero.
  EXPECT_EQ(negate(Duration{0, 0, 1}), (Duration{-1, 86399, 999999}));
  EXPECT_EQ(add(Duration{-1, 86399, 999999}, Duration{0, 0, 1}), (Duration{}));
  EXPECT_FALSE(total_microseconds(max).has_value());
  EXPECT_EQ(total_microseconds(Duration{-1, 86399, 999999}), -1);
}

TEST(DateTimeTest, AddingDurationsMatchesPython) {
  for (const auto& c : kDateTimeAddCases) {
    const auto got = add(c.value, c.duration);
    ASSERT_EQ(got.has_value(), c.ok) << isoformat(c.value) << " + " << str(c.duration);
    if (!c.ok) continue;
    EXPECT_EQ(*got, c.expected) << isoformat(c.value) << " + " << str(c.duration);
    // Subtraction and difference must undo the addition exactly, down to the microsecond.
    EXPECT_EQ(subtract(*got, c.duration), c.value);
    EXPECT_EQ(difference(*got, c.value), c.duration);
  }
}

TEST(DateTimeTest, DifferenceSpansTheWholeRange) {
  const DateTime first{Date{1, 1, 1}, Time{}};
  const DateTime last{Date{9999, 12, 31}, Time{23, 59, 59, 999999}};
  EXPECT_EQ(difference(last, first), (Duration{3652058, 86399, 999999}));
  // Not the mirror image of the line above: negating 3652058 days and 86399.999999 seconds borrows
  // a day, which leaves -3652059 days and one microsecond.
  EXPECT_EQ(difference(first, last), (Duration{-3652059, 0, 1}));
}

TEST(IsoParseTest, DatesMatchPythonFromisoformat) {
  for (const auto& c : kIsoDateCases) {
    const auto got = parse_iso_date(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST(IsoParseTest, TimesMatchPythonFromisoformat) {
  for (const auto& c : kIsoTimeCases) {
    const auto got = parse_iso_time(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST(IsoParseTest, DateTimesMatchPythonFromisoformat) {
  for (const auto& c : kIsoDateTimeCases) {
    const auto got = parse_iso_datetime(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST(IsoParseTest, IsoformatReadsBack) {
  // Years 1 and 999 need zero padding to four digits to be readable again, and a single
  // microsecond needs all six decimals.
  const DateTime values[] = {
      {Date{1, 1, 1}, Time{}},
      {Date{999, 5, 7}, Time{0, 0, 0, 1}},
      {Date{9999, 12, 31}, Time{23, 59, 59, 999999}},
  };
  for (const auto& v : values) {
    EXPECT_EQ(parse_iso_datetime(isoformat(v)), v) << isoformat(v);
    // The two texts differ in the separator, "T" from isoformat and a space from str, and the
    // parser must accept both.
    EXPECT_EQ(parse_iso_datetime(str(v)), v) << str(v);
    EXPECT_EQ(parse_iso_date(isoformat(v.date)), v.date);
    EXPECT_EQ(parse_iso_time(isoformat(v.time)), v.time);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
