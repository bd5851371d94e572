/*
 * Checks the date faking chain: drawing a day offset, shifting dates by it, and reading and
 * writing dates as text. Offsets and random days come from a Drbg, so the tests run a second
 * generator from the same digest to know the draws in advance. Parsing yields a DateText that
 * holds the value with its order, separators and field widths, and rendering puts another date
 * into that layout. shift_for_layout joins the two, since a two-digit year limits where a date may
 * move.
 */
#include "morva/core/fake/dates.hpp"

#include <gtest/gtest.h>

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Time;

TEST(DateOffsetTest, ShiftTurnsAroundAtTheEdges) {
  struct Case {
    Date in;
    std::int64_t days;
    Date out;
  };
  // A move that would leave the range, or land on its first or last day, goes the other way by the
  // same number of days. From 1904-01-02, -1 would reach 1904-01-01, so the result is 1904-01-03;
  // from 1904-01-03 the same step is allowed. At the top, 9999-12-25 plus 6 would reach 9999-12-31
  // and becomes 9999-12-19.
  const Case cases[] = {
      {{1904, 1, 5}, -90, {1904, 4, 4}},    {{1904, 1, 2}, -1, {1904, 1, 3}},
      {{1904, 1, 3}, -1, {1904, 1, 2}},     {{9999, 12, 25}, 6, {9999, 12, 19}},
      {{9999, 12, 31}, 100, {9999, 9, 22}}, {{9999, 12, 31}, -100, {9999, 9, 22}},
      {{1, 1, 5}, -100, {1, 4, 15}},        {{2021, 3, 1}, 30, {2021, 3, 31}},
  };
  for (const auto& c : cases) EXPECT_EQ(shift(c.in, c.days), c.out);
  EXPECT_EQ(shift(DateTime{{2020, 3, 1}, {13, 45, 10, 0}}, -90),
            (DateTime{{2019, 12, 2}, {13, 45, 10, 0}}));
  // An offset of zero leaves even an edge day as it is, with its time.
  const DateTime early{{1904, 1, 1}, {23, 0, 0, 0}};
  EXPECT_EQ(shift(early, 0), early);
}

TEST(DateOffsetTest, DrawOffsetShapes) {
  // Find generators whose two draws give known magnitudes and signs, then
  // check the week rounding against them.
  for (int seed = 0; seed < 200; ++seed) {
    Digest d{};
    d[31] = static_cast<std::uint8_t>(seed);
    Drbg probe(d);
    // The probe repeats the draw order of draw_offset, magnitude first and sign second; swapping
    // them there changes the offsets.
    const std::int64_t magnitude = probe.between(90, 720);
    const bool positive = probe.below(2) == 1;
    Drbg plain(d), weekly(d);
    const std::int64_t days = draw_offset(plain);
    EXPECT_EQ(days, positive ? magnitude : -magnitude);
    const std::int64_t weeks = draw_offset(weekly, true);
    EXPECT_EQ(weeks % 7, 0);
    // Rounding to the nearest whole week moves a value by at most 3 days, so 90 becomes 91 and 720
    // becomes 721, which gives the two bounds below.
    EXPECT_LE(std::llabs(weeks - days), 3);
    EXPECT_GE(std::llabs(weeks), 91);
    EXPECT_LE(std::llabs(weeks), 721);
  }
}

TEST(DateOffsetTest, RandomBetween) {
  Digest d{};
  Drbg r(d);
  // lo after hi: lo's day, one draw consumed.
  Drbg reference(d);
  EXPECT_EQ(random_between(r, Date{2021, 5, 1}, Date{2021, 1, 1}, Date{}),
            Calendar(Date{2021, 5, 1}));
  reference.random();
  EXPECT_EQ(r.random(), reference.random());
  // The last argument sets the kind of the result: a DateTime lends its time of day, while its own
  // date, here outside the range, is not used.
  const Calendar got =
      random_between(r, Date{2021, 1, 1}, Date{2021, 1, 10}, DateTime{{2000, 1, 1}, {6, 30, 0, 5}});
  const auto& dt = std::get<DateTime>(got);
  EXPECT_EQ(dt.time, (Time{6, 30, 0, 5}));
  EXPECT_GE(dt.date, (Date{2021, 1, 1}));
  EXPECT_LE(dt.date, (Date{2021, 1, 10}));
}

TEST(DateTextTest, Parse) {
  struct Case {
    const char* text;
    std::optional<std::string_view> order;
    std::optional<DateText> want;
  };
  // An ambiguous text reads as day first unless an order is given, and without one 4/13 can still
  // turn to month first. A given order is binding, so 4/13 under DMY fails, but the ISO form
  // ignores it. Two-digit years split between 49 (2049) and 50 (1950). The last array holds the
  // written width of each field in text order.
  const Case cases[] = {
      {" 03/04/2021 ", std::nullopt, DateText{{2021, 4, 3}, "DMY", {"/", "/"}, {2, 2, 4}}},
      {"03/04/2021", "MDY", DateText{{2021, 3, 4}, "MDY", {"/", "/"}, {2, 2, 4}}},
      {"4/13/2021", std::nullopt, DateText{{2021, 4, 13}, "MDY", {"/", "/"}, {1, 2, 4}}},
      {"13/4/21", std::nullopt, DateText{{2021, 4, 13}, "DMY", {"/", "/"}, {2, 1, 2}}},
      {"12.05-2021", std::nullopt, DateText{{2021, 5, 12}, "DMY", {".", "-"}, {2, 2, 4}}},
      {"2021-04-03", "MDY", DateText{{2021, 4, 3}, "ISO", {"-", "-"}, {4, 2, 2}}},
      {"03/04/49", std::nullopt, DateText{{2049, 4, 3}, "DMY", {"/", "/"}, {2, 2, 2}}},
      {"03/04/50", std::nullopt, DateText{{1950, 4, 3}, "DMY", {"/", "/"}, {2, 2, 2}}},
      // Arabic-Indic digits are read by their value.
      {"\xd9\xa0\xd9\xa3/\xd9\xa0\xd9\xa4/\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa1", std::nullopt,
       DateText{{2021, 4, 3}, "DMY", {"/", "/"}, {2, 2, 4}}},
      {"13/13/2021", std::nullopt, std::nullopt},
      {"31/04/2021", std::nullopt, std::nullopt},
      {"00/05/2021", std::nullopt, std::nullopt},
      {"4/13/2021", "DMY", std::nullopt},
      {"2021/04/03", std::nullopt, std::nullopt},
      {"2021-4-3", std::nullopt, std::nullopt},
      {"1/2/123", std::nullopt, std::nullopt},
      {"03/04/2021 10:00", std::nullopt, std::nullopt},
      {"3 April 2021", std::nullopt, std::nullopt},
      {"0000-01-01", std::nullopt, std::nullopt},
      {"01/01/0000", std::nullopt, std::nullopt},
      {"03/04/2021\n", std::nullopt, DateText{{2021, 4, 3}, "DMY", {"/", "/"}, {2, 2, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.text, c.order), c.want) << c.text;
}

TEST(DateTextTest, Render) {
  // The date inside a layout plays no part in rendering; order, separators and widths do. A width
  // of 1 is a minimum, so 25/12 below still gets both digits.
  const DateText narrow{{2000, 1, 1}, "DMY", {"/", "/"}, {1, 1, 4}};
  const DateText short_year{{2000, 1, 1}, "DMY", {"/", "/"}, {2, 2, 2}};
  const DateText iso{{2000, 1, 1}, "ISO", {"-", "-"}, {4, 2, 2}};
  const DateText mdy{{2000, 1, 1}, "MDY", {".", "-"}, {2, 1, 4}};
  EXPECT_EQ(render_date_text(narrow, Date{2021, 3, 5}), "5/3/2021");
  EXPECT_EQ(render_date_text(short_year, Date{2021, 3, 5}), "05/03/21");
  EXPECT_EQ(render_date_text(narrow, Date{2021, 12, 25}), "25/12/2021");
  EXPECT_EQ(render_date_text(iso, Date{999, 5, 7}), "0999-05-07");
  // Widths follow the written order: the month takes two places, the day one, and the time is
  // dropped.
  EXPECT_EQ(render_date_text(mdy, DateTime{{2021, 3, 5}, {}}), "03.5-2021");
}

TEST(DateTextTest, TwoDigitYearsStayInTheirCentury) {
  const auto layout = *parse_date_text("10/02/50", std::nullopt);
  // Moving back would give 1949, which '…/49' would read as 2049.
  const Calendar moved = shift_for_layout(layout, layout.value, -90);
  // 1950-02-10 less 90 days is 1949-11-12, so the move goes forward 90 days instead and is written
  // 11/05/50.
  EXPECT_EQ(moved, Calendar(Date{1950, 5, 11}));
  const auto back = parse_date_text(render_date_text(layout, moved), "DMY");
  ASSERT_TRUE(back);
  EXPECT_EQ(Calendar(back->value), moved);
  // A four-digit layout moves as asked.
  const auto long_layout = *parse_date_text("10/02/1950", std::nullopt);
  EXPECT_EQ(shift_for_layout(long_layout, long_layout.value, -90), Calendar(Date{1949, 11, 12}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
