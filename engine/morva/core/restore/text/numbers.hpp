// Numbers written in free text, the way people and AI services write them in
// the product's languages: 12.400 is twelve thousand four hundred to an
// Italian reader and twelve point four to an English one; 1.234,56 and
// 1,234.56 are one amount; a no-break space or an apostrophe may group the
// thousands. A written number is read into every value it can mean, most
// likely first, each with the style that produced it, so that a replacement
// can be written back in the style of the number it replaces.
//
// Pure functions over UTF-8 text; digits of any script count by their value.
// Nothing here keeps state or reports a number anywhere. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/regex.hpp"

namespace morva::core::restore::text {

// The fewest significant digits a number of free text needs before the
// conversion touches it (two are enough next to a currency or percent mark).
inline constexpr int MIN_DIGITS = 3;

// How one number is written: its group (thousands) mark, one character or
// empty; its decimal mark, one character (a comma for digits alone); and how
// many digits follow the decimal mark as written.
struct NumStyle {
  std::string group;
  std::string decimal;
  int decimals = 0;
  friend bool operator==(const NumStyle&, const NumStyle&) = default;
};

// One value a written number can mean, with the style that gives it.
struct Reading {
  double value = 0.0;
  NumStyle style;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// A number in free text; its group "body" is the number as written. Nothing
// glued to a word, a date (12/03/2024), a time (10:30), a version (1.2.3) or
// a minus sign is taken; an ordinary space never groups digits.
const base::Regex& number_pattern();

// The same number after a minus sign that stands apart ("-263,80", not
// "ID-125" or "100-125"): read as negative only when the pairs hold that
// negative value, so that a hyphen before any other number stays as written.
const base::Regex& negative_number_pattern();

// A currency sign or code, or a percent sign, searched near a number.
const base::Regex& currency_near();

// Every value a written number (digits and the marks . , U+00A0 U+202F ')
// can mean, most likely first; empty when no reading parses (1.234.56).
std::vector<Reading> readings(std::string_view body);

// `x` written in `style`: grouped by threes with the style's group mark, the
// style's decimals correctly rounded (ties to even). A style without decimals
// still shows up to two for a value that is not whole.
std::string format_number(double x, const NumStyle& style);

// The digits of the body once the leading zeros are dropped (separators are
// skipped, so the zeros after a decimal mark before the first other digit
// are leading zeros too).
int significant_digits(std::string_view body);

// Four ASCII digits from 1900 to 2100.
bool looks_like_year(std::string_view body);

// The value of a text cell that holds one number (an amount with a currency
// sign or code, a percentage): its most likely reading, sign dropped, or
// nothing when the text is not one number.
std::optional<double> number_of(std::string_view text);

}  // namespace morva::core::restore::text
