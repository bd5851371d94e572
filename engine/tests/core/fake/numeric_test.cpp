/*
 * Checks reading and writing numbers in the style of a sample text, and the arithmetic helpers for
 * scaling them. number_layout takes a text apart into marks, decimals, prefix and suffix;
 * layout_value needs that layout together with the same text to get the number back, while
 * render_number needs only the layout and writes a new value in it. The scale tests cover counting
 * decimals, rounding, and mapping a draw in [0, 1) to a factor. Most tests loop over a local
 * table, so a new case is usually one more row.
 */
#include "morva/core/fake/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

using Hint = std::optional<std::string_view>;

TEST(NumberLayoutTest, Reading) {
  struct Case {
    const char* text;
    // Names the decimal mark to assume when the text leaves it open: "1.234" reads as 1.234 with
    // the hint "." but as 1234 with "," or with none.
    Hint hint;
    const char* decimal;
    const char* group;
    int decimals;
    const char* prefix;
    const char* suffix;
    // Set when the brackets mean a negative amount, as in "( 5 )". A currency or percent sign
    // inside them leaves it false, and the value stays positive.
    bool parens, percent;
    // Empty when a layout is found but the digits do not fit it: "1,234.567,8" has a comma left
    // over before its decimal one.
    std::optional<double> value;
  };
  // Without a hint, a lone mark before exactly three digits groups them, so even "0,001" reads as
  // 1. With two different marks the last is the decimal one. A percent text is divided by 100:
  // "-12,5%" gives -0.125.
  const Case cases[] = {
      {"1.234,50 \xe2\x82\xac", {}, ",", ".", 2, "", " \xe2\x82\xac", false, false, 1234.5},
      {"1.234", {}, ",", ".", 0, "", "", false, false, 1234},
      {"1.234", ".", ".", "", 3, "", "", false, false, 1.234},
      {"1.234", ",", ",", ".", 0, "", "", false, false, 1234},
      {"1,234", ",", ",", "", 3, "", "", false, false, 1.234},
      // Two digits after a lone "." group nothing, whatever the hint.
      {"7.99 \xe2\x82\xac", ",", ".", "", 2, "", " \xe2\x82\xac", false, false, 7.99},
      {"1,5", ".", ",", "", 1, "", "", false, false, 1.5},
      {"0,001", {}, ".", ",", 0, "", "", false, false, 1},
      {"0,001", ",", ",", "", 3, "", "", false, false, 0.001},
      {"7", {}, ",", "", 0, "", "", false, false, 7},
      {"7", ".", ".", "", 0, "", "", false, false, 7},
      {"(1.234,00)", {}, ",", ".", 2, "(", ")", true, false, -1234},
      {"-12,5%", {}, ",", "", 1, "-", "%", false, true, -0.125},
      {"(12,5 %)", {}, ",", "", 1, "(", " %)", false, true, 0.125},
      {"( 5 )", {}, ",", "", 0, "( ", " )", true, false, -5},
      {"(EUR 5)", {}, ",", "", 0, "(EUR ", ")", false, false, 5},
      {"EUR -1.234,50", {}, ",", ".", 2, "EUR -", "", false, false, -1234.5},
      {"1'234.56", {}, ".", "'", 2, "", "", false, false, 1234.56},
      {"1\xc2\xa0"
       "234,56",
       {},
       ",",
       "\xc2\xa0",
       2,
       "",
       "",
       false,
       false,
       1234.56},
      {"1.234 567", {}, " ", ".", 3, "", "", false, false, 1234.567},
      {"1,234.567,8", {}, ",", ".", 1, "", "", false, false, std::nullopt},
      {"\xe2\x88\x92"
       "5",
       {},
       ",",
       "",
       0,
       "\xe2\x88\x92",
       "",
       false,
       false,
       5},
      {"1\xe2\x80\x99"
       "234",
       {},
       ",",
       "",
       0,
       "",
       "\xe2\x80\x99"
       "234",
       false,
       false,
       1},
      {"Art. 5 of 2020", {}, ",", "", 0, "Art. ", " of 2020", false, false, 5},
      {"\xd9\xa1\xd9\xa2,\xd9\xa5", {}, ",", "", 1, "", "", false, false, 12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto layout = number_layout(c.text, c.hint);
    // A failed ASSERT leaves the test here, so the empty optional is not dereferenced below.
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->decimal_mark, c.decimal);
    EXPECT_EQ(layout->group_mark, c.group);
    EXPECT_EQ(layout->decimals, c.decimals);
    EXPECT_EQ(layout->prefix, c.prefix);
    EXPECT_EQ(layout->suffix, c.suffix);
    EXPECT_EQ(layout->parens, c.parens);
    EXPECT_EQ(layout->percent, c.percent);
    EXPECT_EQ(layout_value(c.text, *layout), c.value);
  }
  EXPECT_FALSE(number_layout("abc"));
  EXPECT_FALSE(number_layout(""));
}

TEST(NumberLayoutTest, Writing) {
  struct Case {
    const char* layout_of;
    Number value;
    const char* result;
  };
  // The sample's own sign or brackets are not copied; the new value decides them. For "-12,5%",
  // 0.3333 becomes 33.33, is cut to one decimal and gives "33,3%". Ties go to the even digit (2.25
  // to "2,2"), and a negative that rounds to zero keeps its minus, though -0.0 itself does not.
  const Case cases[] = {
      {"1.234,50 \xe2\x82\xac", 1234567.891, "1.234.567,89 \xe2\x82\xac"},
      {"1.234,50 \xe2\x82\xac", std::int64_t{-5}, "-5,00 \xe2\x82\xac"},
      {"1.234,50 \xe2\x82\xac", -0.001, "-0,00 \xe2\x82\xac"},
      {"\xe2\x82\xac 1,234.50", 1234567.891, "\xe2\x82\xac 1,234,567.89"},
      {"1,5", 2.25, "2,2"},
      {"1,5", 2.35, "2,4"},
      {"7", std::int64_t{1234567}, "1234567"},
      {"7", 3.5, "4"},
      {"7", 2.5, "2"},
      {"7", -0.4, "-0"},
      {"7", -0.0, "0"},
      {"(1.234,00)", std::int64_t{250}, "250,00"},
      {"(1.234,00)", std::int64_t{-250}, "(250,00)"},
      {"-12,5%", 0.3333, "33,3%"},
      {"-12,5%", -0.5, "-50,0%"},
      {"12,5 %", -0.07, "-7,0 %"},
      {"(12,5 %)", -0.2, "(-20,0 %)"},
      {"( 5 )", std::int64_t{5}, " 5 "},
      {"( 5 )", std::int64_t{-5}, "( 5 )"},
      {"(EUR 5)", std::int64_t{-5}, "(EUR -5)"},
      {"USD 1 234,5", -0.04, "USD -0,0"},
      {"$5", std::int64_t{-3}, "$-3"},
      {"- 5", std::int64_t{6}, " 6"},
      {"EUR -1.234,50", std::int64_t{10}, "EUR 10,00"},
      {"Art. 5 of 2020", std::int64_t{7}, "Art. 7 of 2020"},
  };
  for (const auto& c : cases) {
    const auto layout = number_layout(c.layout_of);
    ASSERT_TRUE(layout) << c.layout_of;
    EXPECT_EQ(render_number(*layout, c.value), c.result) << c.layout_of;
  }
}

TEST(NumberLayoutTest, PlainTextsComeBackUnchanged) {
  for (const char* text : {"1.234,50 \xe2\x82\xac", "(1.234,00)", "-12,5%", "12,5 %", "1 234 567",
                           "\xe2\x82\xac 1,234.50", "USD 1 234,5"}) {
    const auto layout = number_layout(text);
    ASSERT_TRUE(layout);
    // The inner dereference requires that each text in this list has a readable value, not just a
    // layout.
    EXPECT_EQ(render_number(*layout, *layout_value(text, *layout)), text);
  }
}

TEST(ScaleTest, DecimalsOf) {
  struct Case {
    Number x;
    int decimals;
  };
  // The results fit a count made after rounding to ten decimals: 0.1 + 0.2 loses its binary noise
  // and gives 1, while 0.99999999999 rounds up to 1 and gives 0. NaN and infinity also give 0.
  const Case cases[] = {
      {0.1 + 0.2, 1},
      {123.456, 3},
      {-0.25, 2},
      {3.0, 0},
      {std::int64_t{7}, 0},
      {0.0001, 4},
      {0.000099, 6},
      {0.00001, 5},
      {0.00000015, 8},
      {0.00000000001, 0},
      {1.23456789012, 10},
      {0.99999999999, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decimals_of(c.x), c.decimals);
}

TEST(ScaleTest, RoundTo) {
  struct Case {
    Number x;
    int decimals;
    bool integral;
    Number want;
  };
  // Ties go to even, judged on the stored double: 0.125 is an exact tie and gives 0.12, but 2.675
  // is stored slightly below and gives 2.67. Negative decimals round left of the point. Zero
  // decimals, or the integral flag whatever the decimals, turn a double into an integer, except
  // where it cannot fit, as with 1e300.
  const Case cases[] = {
      {2.5, 0, false, std::int64_t{2}},
      {3.5, 0, false, std::int64_t{4}},
      {-2.5, 0, false, std::int64_t{-2}},
      {2.7, 3, true, std::int64_t{3}},
      {1234.5678, 2, false, 1234.57},
      {2.675, 2, false, 2.67},
      {0.125, 2, false, 0.12},
      {1234.5678, -2, false, 1200.0},
      {1250.0, -2, false, 1200.0},
      {std::int64_t{1250}, -2, false, std::int64_t{1200}},
      {std::int64_t{1350}, -2, false, std::int64_t{1400}},
      {std::int64_t{-1250}, -2, false, std::int64_t{-1200}},
      {std::int64_t{-1350}, -2, false, std::int64_t{-1400}},
      {std::int64_t{42}, 3, false, std::int64_t{42}},
      {1e300, 0, false, 1e300},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to(c.x, c.decimals, c.integral), c.want);
}

TEST(ScaleTest, DrawFactorRanges) {
  struct Case {
    std::optional<double> cap;
    double minimum;
    double at_quarter;
  };
  // The values fit two ranges laid end to end, 0.35 to 0.85 and 1.15 to 2.5, clipped by minimum
  // and cap. With cap 1.5 the widths are 0.5 and 0.35, so a quarter of 0.85 is 0.2125 and the
  // factor 0.5625. When clipping leaves nothing, as with minimum 2.5, the whole first range
  // serves: 0.35 + 0.125 = 0.475.
  const Case cases[] = {
      {{}, 0.0, 0.8125},  {1.5, 0.0, 0.5625}, {1.0, 0.0, 0.475},  {0.5, 0.0, 0.3875},
      {0.35, 0.0, 0.475}, {{}, 0.5, 1.225},   {{}, 0.85, 1.4875}, {{}, 1.0, 1.4875},
      {{}, 2.5, 0.475},   {1.1, 1.0, 0.475},  {2.0, 0.6, 1.175},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(factor_at(0.25, c.cap, c.minimum), c.at_quarter, 1e-12);
    Drbg probe(Digest{}), r(Digest{});
    // Both generators start from the same digest, so equality shows that the factor comes from the
    // first random() draw.
    EXPECT_EQ(draw_factor(r, c.cap, c.minimum), factor_at(probe.random(), c.cap, c.minimum));
  }
  EXPECT_DOUBLE_EQ(factor_at(0.5 / 1.85), 0.85);  // the top of the first range
  // Half of the total width 1.85 is 0.925; the first range uses up 0.5, and the other 0.425 is
  // added to 1.15.
  EXPECT_DOUBLE_EQ(factor_at(0.5), 1.575);
}

TEST(ScaleTest, IsFinite) {
  EXPECT_FALSE(is_finite(std::nan("")));
  EXPECT_FALSE(is_finite(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_finite(-std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(is_finite(1e308));
  EXPECT_TRUE(is_finite(std::int64_t{7}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
