/*
 * Checks the number routines against answers recorded from Python, mostly one row of a generated
 * table at a time. Where a routine can refuse its input, the row's ok flag says whether a value is
 * due, and presence is asserted before the optional is read. Doubles are mainly compared through
 * same_double, which also tells signed zeros apart, while repr_float, itself checked against fixed
 * texts, prints them in failure messages. Handwritten tests add range limits, ill-formed UTF-8 and
 * agreement between two ways of parsing.
 */
#include "morva/base/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace morva::base {
namespace MORVA_TEST_FILE {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// When ok is false the rounding must return no value, and expected is not read.
struct RoundCase {
  double x;
  int ndigits;
  bool ok;
  double expected;
};
struct SweepCase {
  double x;
  int ndigits;
  bool ok;
  double rounded;       // round(x, ndigits)
  const char* fixed;    // format(x, ",.{max(ndigits, 0)}f")
  const char* general;  // format(x, ".15g")
};
struct RoundIntCase {
  double x;
  bool ok;
  std::int64_t expected;
};
struct FixedCase {
  double x;
  int decimals;
  bool grouped;
  const char* text;
};
struct GeneralCase {
  double x;
  int precision;
  const char* text;
};
struct IntFormatCase {
  std::int64_t n;
  const char* plain;
  const char* grouped;
};
// The sign has its own field because same_double lets any NaN match any NaN; negative is what
// still checks the sign of a parsed NaN. Neither expected nor negative is read when ok is false.
struct ParseFloatCase {
  std::string_view text;
  bool ok;
  double expected;
  bool negative;
};
struct ParseIntCase {
  std::string_view text;
  bool ok;
  std::int64_t expected;
};

// Python's answers for the same inputs, produced once by
// tables/make_number_tables.py.
#include "tables/number_tables_generated.inc"

// The same double, bit for bit: -0.0 differs from 0.0; any NaN matches NaN.
bool same_double(double a, double b) {
  // NaN compares unequal even to itself, so it has to be settled before the == below.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // 0.0 == -0.0 is true, so only the sign bit separates the two zeros.
  return a == b && std::signbit(a) == std::signbit(b);
}

// Expected texts are repr() of the same doubles in python3.
TEST(ReprFloatTest, MatchesPython) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {12.0, "12.0"},
      {1.5e16, "1.5e+16"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {123456789012345.6, "123456789012345.6"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e22, "1e+22"},
      {2.5, "2.5"},
      {-1.25e-7, "-1.25e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_float(c.value), c.text) << c.text;
}

TEST(RoundHalfEvenTest, MatchesPythonRound) {
  for (const auto& c : kRoundCases) {
    const auto got = round_half_even(c.x, c.ndigits);
    // A failed ASSERT leaves the whole test, so the dereference below is reached only with a value
    // present; the remaining rows are then not tried.
    ASSERT_EQ(got.has_value(), c.ok) << repr_float(c.x) << " " << c.ndigits;
    if (c.ok) {
      EXPECT_TRUE(same_double(*got, c.expected))
          << repr_float(c.x) << " " << c.ndigits << " gave " << repr_float(*got);
    }
  }
}

TEST(NumberSweepTest, RoundingAndFormattingMatchPythonAcrossMagnitudes) {
  for (const auto& c : kSweepCases) {
    const auto got = round_half_even(c.x, c.ndigits);
    ASSERT_EQ(got.has_value(), c.ok) << repr_float(c.x) << " " << c.ndigits;
    if (c.ok) {
      EXPECT_TRUE(same_double(*got, c.rounded))
          << repr_float(c.x) << " " << c.ndigits << " gave " << repr_float(*got);
    }
    // Rounding accepts negative digits but format_fixed throws on them, so they are clamped: a row
    // with ndigits -2 is rounded to hundreds above, yet formatted here with 0 decimals. The
    // unrounded c.x is what gets formatted.
    EXPECT_EQ(format_fixed(c.x, c.ndigits > 0 ? c.ndigits : 0, true), c.fixed) << repr_float(c.x);
    EXPECT_EQ(format_general(c.x, 15), c.general) << repr_float(c.x);
  }
}

TEST(RoundHalfEvenTest, NonFiniteAndZeroComeBackUnchanged) {
  for (double x : {kInf, -kInf, kNaN, 0.0, -0.0}) {
    // 400 and -400 lie beyond the decimal exponents a double can hold, so a power of ten for them
    // would overflow or vanish; these inputs must come back before that matters.
    for (int n : {-400, -3, 0, 2, 400}) {
      const auto got = round_half_even(x, n);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(same_double(*got, x)) << repr_float(x) << " " << n;
    }
  }
}

TEST(RoundToIntTest, MatchesPythonRound) {
  for (const auto& c : kRoundIntCases) {
    const auto got = round_to_int(c.x);
    ASSERT_EQ(got.has_value(), c.ok) << repr_float(c.x);
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << repr_float(c.x);
    }
  }
}

TEST(FormatFixedTest, MatchesPythonFormat) {
  for (const auto& c : kFixedCases)
    EXPECT_EQ(format_fixed(c.x, c.decimals, c.grouped), c.text)
        << repr_float(c.x) << " " << c.decimals << " " << c.grouped;
}

TEST(FormatFixedTest, RefusesDecimalsOutsideTheSupportedRange) {
  EXPECT_THROW(format_fixed(1.0, -1), std::invalid_argument);
  // 1100 is the last accepted count, so 1101 is the first refused on the upper side. The length
  // checked below is 309 integer digits, one point and 1100 decimals, 1410 characters without
  // grouping.
  EXPECT_THROW(format_fixed(1.0, 1101), std::invalid_argument);
  // The widest accepted text still fits: the largest double with every decimal.
  EXPECT_EQ(format_fixed(1.7976931348623157e308, 1100).size(), 309u + 1u + 1100u);
}

TEST(FormatGeneralTest, MatchesPythonFormat) {
  for (const auto& c : kGeneralCases)
    EXPECT_EQ(format_general(c.x, c.precision), c.text) << repr_float(c.x) << " " << c.precision;
  EXPECT_THROW(format_general(1.0, -1), std::invalid_argument);
}

TEST(FormatIntTest, MatchesPythonStrAndGroupedFormat) {
  for (const auto& c : kIntFormatCases) {
    // Leaving out the second argument must mean no grouping.
    EXPECT_EQ(format_int(c.n), c.plain);
    EXPECT_EQ(format_int(c.n, true), c.grouped);
  }
}

TEST(ParseFloatTest, MatchesPythonFloat) {
  for (const auto& c : kParseFloatCases) {
    const auto got = parse_float(c.text);
    // The message gives the length instead of the text, which may hold unprintable bytes or be
    // very long.
    ASSERT_EQ(got.has_value(), c.ok) << "case of length " << c.text.size();
    if (!c.ok) continue;
    EXPECT_TRUE(same_double(*got, c.expected)) << repr_float(*got);
    EXPECT_EQ(std::signbit(*got), c.negative) << repr_float(*got);
  }
}

TEST(ParseFloatTest, APlainDecimalReadsAsThroughTheGeneralRoad) {
  // A leading space sends the same text down the general road.
  const std::string long_digits = "0." + std::string(800, '3') + "1";
  // The list holds const char* throughout, hence the c_str() on long_digits, which must outlive
  // the loop. Each entry becomes a std::string so that a space can be put before it. Among the
  // edge cases, 9007199254740993 is 2^53 + 1, halfway between two doubles, and 2e-324 is less than
  // half the smallest positive double.
  for (const std::string text : {"0",
                                 "-0",
                                 "-0.0",
                                 "12",
                                 "00012",
                                 "-12.5",
                                 ".5",
                                 "5.",
                                 "1E5",
                                 "3e-7",
                                 "-1e-5",
                                 "0.1",
                                 "123456789012345678901234567890",
                                 "5e-324",
                                 "2e-324",
                                 "1e-400",
                                 "2.2250738585072011e-308",
                                 "1.7976931348623157e308",
                                 "1.7976931348623159e308",
                                 "1e309",
                                 "-1e999",
                                 "179769313486231580793728971405301e276",
                                 long_digits.c_str(),
                                 "9007199254740993",
                                 "0.30000000000000004",
                                 "1e",
                                 "1e+",
                                 "-",
                                 ".",
                                 "1.2.3",
                                 "1-2",
                                 "0x1p3",
                                 "nan",
                                 "-inf"}) {
    SCOPED_TRACE(text.size());
    const std::optional<double> plain = parse_float(text);
    // The two results are compared only with each other, so this shows that both roads agree, not
    // that either is right; the Python table covers that.
    const std::optional<double> general = parse_float(" " + text);
    ASSERT_EQ(plain.has_value(), general.has_value());
    // Texts such as "1e" or "-" may be refused, as long as both roads refuse them.
    if (plain) {
      EXPECT_TRUE(same_double(*plain, *general)) << repr_float(*plain);
      EXPECT_EQ(std::signbit(*plain), std::signbit(*general));
    }
  }
}

TEST(ParseFloatTest, RefusesInvalidUtf8) {
  // In order: a byte that never occurs in UTF-8, an overlong encoding of the digit 1, an encoded
  // surrogate (U+D800), and a three-byte character cut after two bytes. The second would read as a
  // number if overlong forms were decoded.
  for (std::string_view bad : {"1\xff"sv, "\xc0\xb1"sv, "\xed\xa0\x80"sv, "1\xe2\x82"sv})
    EXPECT_FALSE(parse_float(bad).has_value());
}

TEST(ParseFloatTest, ReadsBackEveryReprText) {
  // repr is the engine's way of writing doubles; it must read back exactly.
  for (double x : {0.1, 1e16, 1e-05, 5e-324, 1.7976931348623157e308, -2.5e-300, 123.456})
    EXPECT_TRUE(same_double(*parse_float(repr_float(x)), x)) << repr_float(x);
}

TEST(ParseIntTest, MatchesPythonInt) {
  for (const auto& c : kParseIntCases) {
    const auto got = parse_int(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << "case of length " << c.text.size();
    if (c.ok) {
      EXPECT_EQ(*got, c.expected);
    }
  }
  // A valid leading digit does not rescue the text: the bad byte after it refuses the whole.
  EXPECT_FALSE(parse_int("1\xff"sv).has_value());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
