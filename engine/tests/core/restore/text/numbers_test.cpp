/*
 * Covers the path of a written number: finding it in running text, reading its possible values,
 * and writing a new value in the same style. A Reading pairs a value with the NumStyle that
 * explains the marks, and format_number takes such a style to write another value. The remaining
 * tests cover a cell that holds one number as a whole, the count of significant digits and the
 * recognition of years.
 */
#include "morva/core/restore/text/numbers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

// Named because both look like a plain space in source. They can group digits, which a plain space
// cannot: "1 234" is two numbers.
const std::string NBSP = "\u00a0";
const std::string NNBSP = "\u202f";

// The decimal mark is given even with zero decimals, since a value with a fraction may still need
// it: 12.5 in the style (".", ",", 0) is written "12,5".
NumStyle style(std::string group, std::string decimal, int decimals) {
  return NumStyle{.group = std::move(group), .decimal = std::move(decimal), .decimals = decimals};
}

struct ReadingsCase {
  std::string body;
  std::vector<Reading> expected;
};

// A single mark followed by exactly three digits can be a group or a decimal mark, so "12.400"
// gives 12400 first and 12.4 second. With two or four digits after it only the decimal reading is
// left, as in "12.40" and "1.2345".
TEST(Readings, EveryMeaningMostLikelyFirst) {
  const std::vector<ReadingsCase> cases = {
      {"12.400", {{12400, style(".", ",", 0)}, {12.4, style("", ".", 3)}}},
      {"12,5", {{12.5, style("", ",", 1)}}},
      {"12.40", {{12.4, style("", ".", 2)}}},
      {"1.2345", {{1.2345, style("", ".", 4)}}},
      {"1,000", {{1000, style(",", ".", 0)}, {1, style("", ",", 3)}}},
      {"1.234.567", {{1234567, style(".", ",", 0)}}},
      {"1.234,56", {{1234.56, style(".", ",", 2)}}},
      {"1,234.56", {{1234.56, style(",", ".", 2)}}},
      {"1.234.567,8", {{1234567.8, style(".", ",", 1)}}},
      {"1" + NBSP + "234", {{1234, style(NBSP, ".", 0)}}},
      {"1" + NNBSP + "234" + NNBSP + "567", {{1234567, style(NNBSP, ".", 0)}}},
      {"1'234", {{1234, style("'", ".", 0)}}},
      {"2024", {{2024, style("", ",", 0)}}},
      {"007", {{7, style("", ",", 0)}}},
      {"\u0661\u0662.\u0663", {{12.3, style("", ".", 1)}}},  // Arabic-Indic digits
      // No reading: the last group is short, a separator repeats in the
      // decimals, three different marks, a short apostrophe group.
      {"1.234.56", {}},
      {"1,234,5", {}},
      {"1'234.567,8", {}},
      {"1'23", {}},
  };
  for (const auto& c : cases) {
    // The index comes from the element's address, so the loop variable must stay a reference; a
    // copy would not lie inside the vector.
    EXPECT_EQ(readings(c.body), c.expected) << "body #" << (&c - cases.data());
  }
}

struct FormatCase {
  double x;
  NumStyle style;
  std::string expected;
};

// The style's decimals are a minimum for values with a fraction: 15.7 with three becomes "15.700".
// Where the value needs more than the style has, it gets them up to two, so 1234.5678 with zero
// ends as "1,234.57" and 15.000000000000002 as "15,00". Negative zero loses its sign.
TEST(FormatNumber, WritesTheValueInTheStyleOfTheNumberItReplaces) {
  const std::vector<FormatCase> cases = {
      {1234.5, style(".", ",", 2), "1.234,50"},
      {12400, style(".", ",", 0), "12.400"},
      {12.5, style(".", ",", 0), "12,5"},
      {0.5, style("", ",", 0), "0,5"},
      {-1234, style("", ",", 0), "-1234"},
      {1234.5678, style(",", ".", 0), "1,234.57"},
      {1234567, style(NNBSP, ".", 0), "1" + NNBSP + "234" + NNBSP + "567"},
      {15.7, style("", ".", 3), "15.700"},
      {15.000000000000002, style("", ",", 0), "15,00"},
      {7.25, style("", ".", 1), "7.2"},  // an exact tie goes to the even digit
      {-0.0, style("", ",", 0), "0"},
      {1e-7, style("", ".", 0), "0.00"},  // shortest text 0.0000001: two decimals at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.x, c.style), c.expected) << "case #" << (&c - cases.data());
  }
}

// Zeros are skipped across the decimal mark until the first other digit, and later zeros count:
// "0,050" leaves 50, hence 2, while "12.400" keeps all 5.
TEST(SignificantDigits, LeadingZerosDoNotCount) {
  EXPECT_EQ(significant_digits("0,050"), 2);
  EXPECT_EQ(significant_digits("12.400"), 5);
  EXPECT_EQ(significant_digits("007"), 1);
  EXPECT_EQ(significant_digits("0.0000512"), 3);
  EXPECT_EQ(significant_digits("\u0660\u0661\u0662"), 2);  // Arabic-Indic zero leads
}

// Both ends of the range are included. The length matters as well as the value: "02024" is
// refused, and so are Arabic-Indic digits, although readings accepts them.
TEST(LooksLikeYear, FourAsciiDigitsFrom1900To2100) {
  for (const char* yes : {"1900", "2024", "2100"}) EXPECT_TRUE(looks_like_year(yes)) << yes;
  for (const char* no : {"1899", "2101", "02024", "202", "\u0662\u0660\u0662\u0664"}) {
    EXPECT_FALSE(looks_like_year(no)) << no;
  }
}

struct NumberOfCase {
  std::string text;
  std::optional<double> expected;
};

// The whole text must be one number, so "12 euros" and "1 234" give nothing. Where a body has two
// readings the first is taken, "1.234 €" being 1234, and a leading sign is accepted without
// reaching the value.
TEST(NumberOf, OneNumberWithItsCurrencyOrPercent) {
  const std::vector<NumberOfCase> cases = {
      {"€ 9.820,00", 9820},
      {"15%", 15},
      {"USD 1,000", 1000},
      {"12 eur", 12},
      {"12 Euro", 12},
      {"12.", 12},
      {"-1.234", 1234},
      {"  + 42  ", 42},
      {"abc", std::nullopt},
      {"1 234", std::nullopt},
      {"1.234.56", std::nullopt},
      {"1e5", std::nullopt},
      {"12 euros", std::nullopt},
      {"", std::nullopt},
      // A no-break space before the mark belongs to the number as written.
      {"12,50" + NBSP + "€", 1250},
      {"1.234" + NBSP + "€", 1234},
      {"1" + NBSP + "234" + NBSP + "€", std::nullopt},
      {"15" + NBSP + "%", std::nullopt},
      {"12,50 €", 12.5},
      {"1.234 €", 1234},
      {"1" + NBSP + "234 €", 1234},
      {"15 %", 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_of(c.text), c.expected) << "case #" << (&c - cases.data());
  }
}

TEST(NumberOf, LongBlankRunsAreReadInLinearTime) {
  // A backtracking pattern with three adjacent optional blank runs would give
  // up here with a limit error; the cell is simply no number.
  EXPECT_EQ(number_of("€" + std::string(20000, ' ') + "x"), std::nullopt);
  // Long blank runs on both sides must not hide a real number either.
  EXPECT_EQ(number_of(std::string(20000, ' ') + "7" + std::string(20000, ' ')), 7.0);
}

struct FindCase {
  std::string text;
  std::vector<std::string> bodies;
};

// A closing comma or point stays outside the body, so "1,000, then" gives "1,000". Digits touching
// letters or a hyphen are passed over entirely: "-125" yields nothing here, though number_of
// accepts a sign.
TEST(NumberPattern, FindsNumbersButNotDatesTimesVersionsOrGluedDigits) {
  const std::vector<FindCase> cases = {
      {"the total is 12.400 today", {"12.400"}},
      {"€1.000,50", {"1.000,50"}},
      {"1,000.", {"1,000"}},
      {"1,000, then", {"1,000"}},
      {"1" + NBSP + "234" + NBSP + "567", {"1" + NBSP + "234" + NBSP + "567"}},
      {"12.4000", {"12.4000"}},
      {"1 234", {"1", "234"}},
      {"ID-123", {}},
      {"x1.000", {}},
      {"1.000x", {}},
      {"12:30", {}},
      {"10/03/2024", {}},
      {"2020-05-10", {}},
      {"1.5.2024", {}},
      {"1,2.3", {}},
      {"125kg EUR125 -125", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const auto& m : number_pattern().find_all(c.text)) {
      found.emplace_back(m.group(number_pattern().group_index("body")));
    }
    // The vectors are compared in order, and an empty list demands that nothing matched, not even
    // a piece such as the 2024 in "1.5.2024".
    EXPECT_EQ(found, c.bodies) << "case #" << (&c - cases.data());
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
