/*
 * Exercises the scopes that turn a zone's numbers and dates into fakes, from the key type that
 * compares them to the redraws made after a first fake. A scope collects values with add, settles
 * its method, bounds and factor in prepare, and then answers fake; a numeric scope that was never
 * prepared does so on its first fake. Draws come from a KeyedSecret, so the tests vary its fill
 * byte to reach different factors and repeat it to check that fakes are reproducible. Several
 * tests loop over secrets and count hits, so that a case which never arises fails instead of
 * passing unnoticed.
 */
#include "morva/core/replace/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "morva/base/dates.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

using fake::Number;

std::vector<std::uint8_t> secret(char fill = 's') {
  return std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill));
}

// Goes through NumKey so that one call reads both alternatives of Number, integer and double.
double as_double(const Number& n) {
  return NumKey(n).as_double();
}

// Runs the collect phase for a numeric scope. The same session has to be passed to later fake
// calls, and the default key "z1" matters to the tests that replay the scope's own random stream.
NumericScope prepared(const std::string& method, const std::vector<Number>& values,
                      KeyedSecret& session, bool percent = false, std::string key = "z1") {
  NumericScope scope(std::move(key), method, 10.0);
  for (const auto& v : values) scope.add(v);
  scope.prepare(session, percent);
  return scope;
}

TEST(NumKeyTest, IntegerAndDoubleOfEqualValueAreOneKey) {
  EXPECT_EQ(NumKey(std::int64_t{1}), NumKey(1.0));
  // Equal keys must hash alike, or a hashed lookup would miss 1.0 after 1 was stored.
  EXPECT_EQ(NumKeyHash{}(NumKey(std::int64_t{1})), NumKeyHash{}(NumKey(1.0)));
  EXPECT_NE(NumKey(std::int64_t{1}), NumKey(1.5));
  EXPECT_EQ(NumKey(-0.0), NumKey(std::int64_t{0}));
  // Exact comparison: 2^53 + 1 is not the double 2^53.
  EXPECT_NE(NumKey(std::int64_t{9007199254740993}), NumKey(9007199254740992.0));
  EXPECT_TRUE(NumKey(std::int64_t{2}) < NumKey(2.5));
  // Cutting -2.5 down to an integer would give -2 and make the two equal, so the fraction has to
  // take part in the comparison.
  EXPECT_TRUE(NumKey(-2.5) < NumKey(std::int64_t{-2}));
  // 1e19 lies above the int64 range (about 9.22e18), so this order cannot be found by converting
  // the double to an integer.
  EXPECT_TRUE(NumKey(std::int64_t{INT64_MAX}) < NumKey(1e19));
}

TEST(NumKeyTest, LabelTextKeepsTheType) {
  // A double always shows its type, by ".0" or by an exponent. 0.0001 and 1e15 are still written
  // out, while 1e-05 and 1.5e16 use the exponent form.
  const std::pair<Number, const char*> cases[] = {
      {std::int64_t{12}, "12"},
      {std::int64_t{-3}, "-3"},
      {12.0, "12.0"},
      {1e-05, "1e-05"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(label_text(n), text);
}

TEST(NumericScopeTest, FallbacksToScale) {
  KeyedSecret s(secret());
  // A single value has no partner to swap with.
  EXPECT_EQ(prepared("shuffle", {std::int64_t{5}}, s).method(), "scale");
  // 5 and 5.0 are one key, so the range would have no width and the scope falls back as it does
  // for a single value.
  EXPECT_EQ(prepared("range", {std::int64_t{5}, 5.0}, s).method(), "scale");
  NumericScope empty = prepared("range", {}, s);
  EXPECT_EQ(empty.method(), "scale");
  // With no values there are no bounds, and NaN marks that; the factor is still drawn and usable.
  EXPECT_TRUE(std::isnan(empty.lo()));
  EXPECT_TRUE(empty.factor() > 0.35 && empty.factor() < 2.5);
  EXPECT_EQ(prepared("noise", {}, s).method(), "noise");
}

TEST(NumericScopeTest, ShuffleIsOneCycleAndLeavesStrangersAlone) {
  for (char fill : {'a', 'b', 'c', 'd'}) {
    KeyedSecret s(secret(fill));
    NumericScope scope =
        prepared("shuffle", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}, s);
    // Three values that all move and still give the same set of three can only form one cycle.
    std::set<std::int64_t> images;
    for (std::int64_t v : {1, 2, 3}) {
      const Number f = scope.fake(v, s, false);
      ASSERT_TRUE(std::holds_alternative<std::int64_t>(f));
      EXPECT_NE(std::get<std::int64_t>(f), v);
      images.insert(std::get<std::int64_t>(f));
    }
    EXPECT_EQ(images, (std::set<std::int64_t>{1, 2, 3}));
    // 9 was not collected, so the shuffle has no image for it and returns it unchanged.
    EXPECT_EQ(std::get<std::int64_t>(scope.fake(std::int64_t{9}, s, false)), 9);
    // 2.0 is the key 2; an integral original of an all-integer scope gets an integer.
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(scope.fake(2.0, s, false)));
  }
}

TEST(NumericScopeTest, RepeatsAndTheOrderOfArrivalChangeNothing) {
  // Values met again (2.0 is the key 2) count once, whatever came first.
  const std::vector<Number> once = {std::int64_t{4}, std::int64_t{2}, std::int64_t{9}, 7.5};
  // Seven entries but four distinct keys, in another order; the size and the map must come out as
  // for the four.
  const std::vector<Number> again = {
      7.5, 2.0, std::int64_t{9}, std::int64_t{4}, std::int64_t{2}, 7.5, std::int64_t{9}};
  for (char fill : {'a', 'b', 'c'}) {
    KeyedSecret s(secret(fill));
    const NumericScope plain = prepared("shuffle", once, s);
    const NumericScope repeated = prepared("shuffle", again, s);
    EXPECT_EQ(repeated.size(), once.size());
    ASSERT_EQ(plain.shuffle_map().size(), repeated.shuffle_map().size());
    for (const auto& [original, fake] : plain.shuffle_map()) {
      const auto found = repeated.shuffle_map().find(original);
      ASSERT_NE(found, repeated.shuffle_map().end());
      EXPECT_EQ(NumKey(found->second), NumKey(fake));
      EXPECT_NE(NumKey(fake), original);
    }
    // The factor and the bounds must not depend on repeats or arrival either, or the same data in
    // another row order would give other fakes.
    const NumericScope scaled = prepared("scale", once, s);
    const NumericScope scaled_again = prepared("scale", again, s);
    EXPECT_EQ(scaled.factor(), scaled_again.factor());
    EXPECT_EQ(scaled.lo(), scaled_again.lo());
    EXPECT_EQ(scaled.hi(), scaled_again.hi());
  }
}

TEST(NumericScopeTest, ScaleKeepsSignZeroTypeOrderAndDecimals) {
  for (char fill : {'a', 'b', 'c', 'd', 'e', 'f'}) {
    KeyedSecret s(secret(fill));
    const std::vector<Number> values = {std::int64_t{-40}, std::int64_t{0}, std::int64_t{100},
                                        std::int64_t{1000}, std::int64_t{5000}};
    NumericScope scope = prepared("scale", values, s);
    EXPECT_EQ(std::get<std::int64_t>(scope.fake(std::int64_t{0}, s, false)), 0);
    EXPECT_LT(std::get<std::int64_t>(scope.fake(std::int64_t{-40}, s, false)), 0);
    // The values are listed in ascending order, so a strict rise from one fake to the next proves
    // both that order is kept and that no two fakes coincide.
    std::int64_t last = INT64_MIN;
    for (const auto& v : values) {
      const Number f = scope.fake(v, s, false);
      ASSERT_TRUE(std::holds_alternative<std::int64_t>(f));
      EXPECT_GT(std::get<std::int64_t>(f), last);
      last = std::get<std::int64_t>(f);
    }
    // 100.0 is the key 100 and gets the same fake value.
    EXPECT_EQ(NumKey(scope.fake(100.0, s, false)), NumKey(scope.fake(std::int64_t{100}, s, false)));

    // 12.35 has the most decimals, so the whole scope rounds to two; the integer 3 still yields an
    // integer.
    NumericScope mixed = prepared("scale", {0.1, std::int64_t{3}, 12.35}, s);
    EXPECT_EQ(mixed.decimals(), 2);
    const double f01 = as_double(mixed.fake(0.1, s, false));
    EXPECT_EQ(f01, std::round(f01 * 100) / 100);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(mixed.fake(std::int64_t{3}, s, false)));
  }
}

TEST(NumericScopeTest, PercentScopeStaysInUnitInterval) {
  for (char fill : {'a', 'b', 'c', 'd', 'e', 'f'}) {
    KeyedSecret s(secret(fill));
    NumericScope scope = prepared("scale", {0.2, 0.5, 1.0}, s, true);
    // A factor above 1 would push the share 1.0 past 100%, so a percent scope is capped at 1.
    EXPECT_LE(scope.factor(), 1.0);
    EXPECT_GE(scope.factor(), 0.35);
    for (double v : {0.2, 0.5, 1.0}) {
      const double f = as_double(scope.fake(v, s, true));
      EXPECT_GE(f, 0.0);
      EXPECT_LE(f, 1.0);
    }
    const double f02 = as_double(scope.fake(0.2, s, true));
    // The fake of 0.2 lies on a grid of thousandths, finer than the single decimal of the
    // original.
    EXPECT_DOUBLE_EQ(f02, std::round(f02 * 1000) / 1000);
  }
}

// A share whose first fake lies in a small decade only gains decimals as
// its redraws go on, which a whole percentage ("20%") does not show, so a
// crowded decade could refuse every redraw: past MAX_REDRAWS they spread
// over the whole unit range, and the earlier ones keep their band.
TEST(NumericScopeTest, AShareRedrawsOverTheUnitRangeOnceItsDecadeIsSpent) {
  KeyedSecret s(secret());
  NumericScope scope = prepared("scale", {0.03, 0.2, 0.5}, s, true);
  // The first fake 0.05 fixes the band: it lies in the decade from 0.01 to 0.1, and the early
  // redraws must stay there, even though the original 0.2 does not.
  const Number first = 0.05;
  for (int attempt = 1; attempt <= MAX_REDRAWS; ++attempt) {
    const double y = as_double(scope.redraw(0.2, first, attempt, s, true));
    EXPECT_GE(y, 0.01);
    EXPECT_LE(y, 0.1);
  }
  std::set<long> shown;
  for (int attempt = MAX_REDRAWS + 1; attempt <= LAST_REDRAW; ++attempt) {
    const double y = as_double(scope.redraw(0.2, first, attempt, s, true));
    ASSERT_GE(y, 0.0);
    ASSERT_LE(y, 1.0);
    // Counts the results as whole percentages, of which 0 to 100 gives 101; a band limited to the
    // decade would reach only 1 to 10.
    shown.insert(std::lround(y * 100));
  }
  // Nearly every whole percentage is met.
  EXPECT_GT(shown.size(), 90U);
}

TEST(NumericScopeTest, CollisionTakesTheSecondFactor) {
  // Find a secret whose first factor makes 1 and 2 collide: then the second
  // factor (at least 1) must be taken and they stay apart.
  int seen = 0;
  for (int fill = 0; fill < 64 && seen < 3; ++fill) {
    KeyedSecret s(secret(static_cast<char>(fill)));
    // Replays the scope's own first draw from the same label, key and counter, so the factor is
    // known before the scope is built. If prepare drew from another stream, this search would pick
    // the wrong secrets.
    fake::Drbg r = s.rng("scale", "z1", 0);
    const double first = fake::draw_factor(r);
    // With 0.6, for instance, 1 becomes 0.6 and 2 becomes 1.2, and both round to 1. From 0.75 on,
    // 2 gives at least 1.5 and rounds to 2.
    if (!(first > 0.5 && first < 0.75)) continue;  // 1 * f and 2 * f both round to 1
    ++seen;
    NumericScope scope = prepared("scale", {std::int64_t{1}, std::int64_t{2}}, s);
    EXPECT_GE(scope.factor(), 1.0);
    EXPECT_NE(scope.fake(std::int64_t{1}, s, false), scope.fake(std::int64_t{2}, s, false));
  }
  EXPECT_GT(seen, 0);
}

TEST(NumericScopeTest, AZoneOfHundredsOfThousandsSettlesAsAFewValuesDo) {
  // Integers from 200,000 down to 1 with a repeat, a repeat as a double and
  // a share: the bounds, the decimals and the distinct values of the whole
  // set, and a first factor that makes neighbours collide gives way to the
  // second, under which every fake differs.
  std::vector<Number> values = {0.25};
  for (std::int64_t i = 200'000; i >= 1; --i) values.push_back(i);
  values.push_back(std::int64_t{777});
  values.push_back(4242.0);
  int seen = 0;
  for (int fill = 0; fill < 64 && seen < 2; ++fill) {
    KeyedSecret s(secret(static_cast<char>(fill)));
    fake::Drbg r = s.rng("scale", "z1", 0);
    const double first = fake::draw_factor(r);
    if (!(first > 0.5 && first < 0.75)) continue;
    ++seen;
    NumericScope scope = prepared("scale", values, s);
    // The 200,000 integers and 0.25 count; the second 777 and 4242.0 are keys already present.
    EXPECT_EQ(scope.size(), 200'001U);
    EXPECT_EQ(scope.lo(), 0.25);
    EXPECT_EQ(scope.hi(), 200'000.0);
    EXPECT_EQ(scope.decimals(), 2);
    EXPECT_GE(scope.factor(), 1.0);
    std::set<double> fakes;
    // The loop covers the integers only, so 200,000 distinct fakes means that no two of them
    // collide.
    for (std::int64_t i = 1; i <= 200'000; ++i) fakes.insert(as_double(scope.fake(i, s, false)));
    EXPECT_EQ(fakes.size(), 200'000U);
  }
  EXPECT_GT(seen, 0);
}

TEST(NumericScopeTest, NoiseAndRangeStayInBounds) {
  KeyedSecret s(secret());
  NumericScope noise = prepared("noise", {}, s);
  for (double v : {100.0, 12345.678, -50.5, 0.0}) {
    const double f = as_double(noise.fake(v, s, false));
    // The noise is 10 percent of the value, and 0.01 more allows for rounding. For 100.0 the fake
    // lies within 10.01 of the original, and for 0.0 within 0.01.
    EXPECT_LE(std::fabs(f - v), std::fabs(v) * 0.1 + 0.01);
    EXPECT_EQ(as_double(noise.fake(v, s, false)), f);  // same original, same fake
  }
  // 12 and 12.0 draw different noise.
  NumericScope n2 = prepared("noise", {}, s);
  // A value this large leaves about 12.3 million on either side to draw from, so the two fakes are
  // unlikely to agree by chance.
  EXPECT_NE(as_double(n2.fake(std::int64_t{123456789}, s, false)),
            as_double(n2.fake(123456789.0, s, false)));

  NumericScope range = prepared("range", {10.5, 20.25, 15.0}, s);
  EXPECT_EQ(range.method(), "range");
  // 99.0 was not collected and lies outside the bounds, yet its fake must fall inside them like
  // the others.
  for (double v : {10.5, 20.25, 15.0, 99.0}) {
    const double f = as_double(range.fake(v, s, false));
    EXPECT_GE(f, 10.5);
    EXPECT_LE(f, 20.25);
    EXPECT_DOUBLE_EQ(f, std::round(f * 100) / 100);
  }
}

TEST(NumericScopeTest, ScopeFirstMetInRewritePassPreparesItself) {
  // Without collect-pass values a scope used to answer x * 1.0 (the original) or,
  // for "range", NaN.
  for (const char* method : {"scale", "range", "shuffle"}) {
    SCOPED_TRACE(method);
    KeyedSecret s(secret());
    // Neither add nor prepare is called, so the first fake has to settle the scope itself before
    // it can answer.
    NumericScope scope("z9", method, 10.0);
    const Number f = scope.fake(12345.5, s, false);
    EXPECT_TRUE(scope.prepared());
    EXPECT_TRUE(fake::is_finite(f));
    EXPECT_NE(as_double(f), 12345.5);
    // The scope was settled by a call with a double, and an integer that follows must still get an
    // integer.
    const Number g = scope.fake(std::int64_t{1000}, s, false);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(g));
    EXPECT_NE(std::get<std::int64_t>(g), 1000);
  }
}

TEST(NumericScopeTest, HugeValuesNeverBecomeInfinite) {
  KeyedSecret s(secret());
  for (const char* method : {"scale", "noise", "range"}) {
    NumericScope scope("z1", method, 99.0);
    // The span between the two bounds is 3.4e308, more than a double can hold, so a plain hi - lo
    // would already be infinite. Noise of 99 percent on 1.7e308 could overflow in the same way.
    scope.add(-1.7e308);
    scope.add(1.7e308);
    scope.prepare(s, false);
    for (double v : {1.7e308, -1.7e308}) EXPECT_TRUE(fake::is_finite(scope.fake(v, s, false)));
  }
}

TEST(NumericScopeTest, SameSecretSameFakes) {
  const std::vector<Number> values = {std::int64_t{17}, 2.5, 1234.75, std::int64_t{-9}};
  for (const char* method : {"scale", "noise", "shuffle", "range"}) {
    // Two sessions that share only their key bytes, so equal fakes cannot come from state kept in
    // one of them. The comparison covers the type of each fake as well as its value.
    KeyedSecret a(secret()), b(secret());
    NumericScope x = prepared(method, values, a);
    NumericScope y = prepared(method, values, b);
    for (const auto& v : values) EXPECT_EQ(x.fake(v, a, false), y.fake(v, b, false));
  }
}

TEST(NumericScopeTest, PrintedFormsShowNoValue) {
  KeyedSecret s(secret());
  NumericScope scope = prepared("shuffle", {std::int64_t{41}, std::int64_t{42}}, s);
  std::ostringstream os;
  os << scope << " " << DateScope("z1", "range");
  EXPECT_EQ(os.str(), "NumericScope(shuffle, n=2) DateScope(range)");
  // The shuffle map holds originals and fakes, so a wipe has to empty it along with the collected
  // values.
  scope.wipe();
  EXPECT_EQ(scope.size(), 0u);
  EXPECT_TRUE(scope.shuffle_map().empty());
}

TEST(DateScopeTest, ShiftIsOneOffsetAndKeepsTime) {
  KeyedSecret s(secret());
  DateScope scope("z1", "shift");
  const base::Date d1{2024, 3, 1}, d2{2024, 5, 20};
  // No date was added before this: a shift needs no collected values.
  const auto f1 = std::get<base::Date>(scope.fake(d1, s, false));
  const auto f2 = std::get<base::Date>(scope.fake(d2, s, false));
  const auto offset = base::to_ordinal(f1) - base::to_ordinal(d1);
  EXPECT_EQ(base::to_ordinal(f2) - base::to_ordinal(d2), offset);
  // The offset may go either way, but it moves a date by at least 90 and at most 720 days.
  EXPECT_GE(std::llabs(offset), 90);
  EXPECT_LE(std::llabs(offset), 720);
  const base::DateTime dt{d1, {8, 30, 0, 0}};
  const auto fdt = std::get<base::DateTime>(scope.fake(dt, s, false));
  EXPECT_EQ(fdt.date, f1);
  EXPECT_EQ(fdt.time, dt.time);
  const auto week = std::get<base::Date>(scope.fake(d1, s, true));
  // With weekdays kept the offset is a whole number of weeks; the remainder is 0 for a negative
  // offset too.
  EXPECT_EQ((base::to_ordinal(week) - base::to_ordinal(d1)) % 7, 0);
}

TEST(DateScopeTest, RangeDrawsInsideBoundsOrShiftsWhenSingle) {
  KeyedSecret s(secret());
  DateScope range("z1", "range");
  range.add(base::Date{2024, 1, 1});
  // A date-time counts by its date, so this sets January 31 as the upper bound whatever its hour.
  range.add(base::DateTime{{2024, 1, 31}, {23, 0, 0, 0}});
  for (int day = 1; day <= 31; ++day) {
    const base::DateTime dt{{2024, 1, day}, {7, 15, 0, 5}};
    const auto f = std::get<base::DateTime>(range.fake(dt, s, false));
    EXPECT_GE(f.date, (base::Date{2024, 1, 1}));
    EXPECT_LE(f.date, (base::Date{2024, 1, 31}));
    EXPECT_EQ(f.time, dt.time);
  }
  // One date gives a range without width, so the scope shifts instead. The two scopes have
  // different keys and still agree, so the offset does not depend on the key.
  DateScope single("z2", "range");
  single.add(base::Date{2024, 1, 1});
  DateScope shift("z3", "shift");
  EXPECT_EQ(single.fake(base::Date{2024, 1, 1}, s, false),
            shift.fake(base::Date{2024, 1, 1}, s, false));
  // Microseconds are written only when they are not zero, and then with six digits: 5 becomes
  // ".000005".
  EXPECT_EQ(iso_text(base::DateTime{{2024, 3, 1}, {8, 30, 0, 0}}), "2024-03-01T08:30:00");
  EXPECT_EQ(iso_text(base::DateTime{{2024, 3, 1}, {8, 30, 0, 5}}), "2024-03-01T08:30:00.000005");
}

// The span redraw_days names holds every redraw its attempt can make, for
// shift and range scopes, with and without weekdays (none is named once the
// reach passes the calendar's floor); where the ledger finds
// every day of it forbidden, no redraw there is open. The forbidden days
// are a dense run of years with one gap, as a birth-date column is.
TEST(DateScopeTest, RedrawDaysHoldEveryRedrawOfTheirAttempt) {
  KeyedSecret s(secret());
  const std::int64_t first = base::to_ordinal(base::Date{1950, 1, 1});
  const std::int64_t last = base::to_ordinal(base::Date{1990, 12, 31});
  const std::int64_t gap = base::to_ordinal(base::Date{1971, 6, 15});
  FakeLedger ledger;
  for (std::int64_t day = first; day <= last; ++day)
    if (day != gap) ledger.forbid(fake::Calendar(*base::from_ordinal(day)));
  ledger.seal();
  // Both ends of the span count. Ending one day before the gap leaves no open day, ending on the
  // gap leaves one, and the day after the last forbidden one is open as well.
  EXPECT_TRUE(ledger.days_forbidden(first, gap - 1));
  EXPECT_FALSE(ledger.days_forbidden(first, gap));
  EXPECT_FALSE(ledger.days_forbidden(last, last + 1));
  int passed_over = 0;
  for (const char* method : {"shift", "range"}) {
    DateScope scope("z1", method);
    // The two outer dates are enough, since a range scope draws between its bounds.
    scope.add(fake::Calendar(*base::from_ordinal(first)));
    scope.add(fake::Calendar(*base::from_ordinal(last)));
    for (const bool keep_weekday : {false, true}) {
      // Originals near the start, just before the gap and toward the end, so that spans reach past
      // the run, across the gap and wholly inside the forbidden years.
      for (const std::int64_t day : {first + 3, gap - 40, last - 500}) {
        const fake::Calendar d = *base::from_ordinal(day);
        for (int attempt = 1; attempt <= 120; ++attempt) {
          SCOPED_TRACE(::testing::Message()
                       << method << " " << keep_weekday << " " << day << " " << attempt);
          const auto days = scope.redraw_days(d, attempt, s, keep_weekday);
          if (!days) continue;  // a span that reaches past the calendar's floor
          // Rebuilds the random stream that belongs to this date and attempt, so the drawn day can
          // be held against the span named for that same attempt.
          fake::Drbg rng = s.rng(DATE_REDRAW, scope.redraw_key(d), attempt);
          const fake::Calendar drawn = scope.redraw_with(rng, d, attempt, s, keep_weekday);
          const std::int64_t at = base::to_ordinal(std::get<base::Date>(drawn));
          EXPECT_GE(at, days->first);
          EXPECT_LE(at, days->second);
          // The check runs one way only: a fully forbidden span must give a closed day, while a
          // span with an open day says nothing about this draw.
          if (ledger.days_forbidden(days->first, days->second)) {
            ++passed_over;
            EXPECT_FALSE(ledger.date_open(drawn, d));
          }
        }
      }
    }
  }
  EXPECT_GT(passed_over, 100) << "the dense run leaves many spans without an open day";
  // No span for a date-time, whose redraws keep their time of day.
  DateScope scope("z1", "shift");
  EXPECT_FALSE(scope.redraw_days(base::DateTime{{1970, 1, 1}, {9, 0, 0, 0}}, 1, s, false));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace
