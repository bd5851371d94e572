// Number text with Python's rules: the engine's behaviour was first pinned
// against Python, and fakes, reports and Keys must print and read numbers
// identically. Everything here is pure and thread-safe, and none of it depends
// on the C locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morva::base {

// repr(float): the shortest text that reads back to the same double, in fixed
// notation for decimal exponents -5 < e < 16 ("12.0", "0.0001") and scientific
// otherwise ("1e+16", "1e-05", "1.5e+16"); "inf", "-inf", "nan".
std::string repr_float(double value);

// round(x, ndigits): the multiple of 10**-ndigits nearest the exact binary
// value of `x`, a true tie going to the even multiple, as the nearest double.
// round(2.675, 2) is 2.67 (the double lies below the half); round(-0.5, 0) is
// -0.0; a negative `ndigits` rounds to tens, hundreds... (round(1250.0, -2) is
// 1200.0). NaN and the infinities come back unchanged. nullopt only where
// Python raises OverflowError: the rounded value is beyond the double range
// (round(1.7976931348623157e308, -308)).
std::optional<double> round_half_even(double x, int ndigits);

// round(x) with no ndigits: the nearest integer, ties to even (0.5 -> 0,
// 1.5 -> 2, 2.5 -> 2, -0.5 -> 0). nullopt for NaN, the infinities and results
// outside the int64 range (Python would return a big integer there).
std::optional<std::int64_t> round_to_int(double x);

// format(x, ".Nf"), or format(x, ",.Nf") when `grouped`: exactly `decimals`
// digits after the point (none and no point for 0), correctly rounded from the
// exact binary value with ties to even (format(0.125, ".2f") is "0.12"), the
// integer digits grouped by threes with "," when asked. "-0.0" keeps its sign;
// "nan", "inf" and "-inf" are written as Python writes them. `decimals` must
// be 0..1100; outside that std::invalid_argument.
std::string format_fixed(double x, int decimals, bool grouped = false);

// format(x, ".Pg"), which is also '%.Pg' % x: `precision` significant digits
// (0 is taken as 1), positional for decimal exponents -4 <= e < P and
// scientific ("1.5e+16", at least two exponent digits) otherwise, trailing
// zeros and a bare point removed. format_general(x, 15) is the engine's
// "15 significant digits". `precision` must be 0..1100 (std::invalid_argument).
std::string format_general(double x, int precision);

// str(n) and format(n, ","): an integer's decimal digits, optionally grouped.
std::string format_int(std::int64_t n, bool grouped = false);

// float(text) on a Python str given as UTF-8. Surrounding whitespace (the
// str.isspace set) is ignored; decimal digits of any script count by their
// value (float('１２３') is 123.0); single underscores may stand between digits
// ("1_000.5"); "inf", "infinity" and "nan" in any letter case with an optional
// sign; a magnitude beyond the double range gives an infinity and one below it
// zero, as Python does. nullopt wherever Python raises ValueError: empty text,
// "1__0", hexadecimal, inner spaces, invalid UTF-8.
std::optional<double> parse_float(std::string_view text);

// A plain decimal as nearly every file stores its numbers, "-12.5" or
// "3E-7" (an optional minus, then digits or a point, read whole), at once:
// the value parse_float gives it. nullopt for anything else, which the
// general readers take (signs, spaces, underscores, other digits,
// infinities, values beyond a double).
std::optional<double> parse_plain_decimal(std::string_view text);

// int(text) on a Python str given as UTF-8: optional surrounding whitespace,
// an optional sign, decimal digits of any script with single underscores
// between them ("1_000"), leading zeros allowed. nullopt where Python raises
// ValueError and also for values outside the int64 range (which Python would
// accept as big integers): callers that need more than 64 bits must check the
// text themselves.
std::optional<std::int64_t> parse_int(std::string_view text);

}  // namespace morva::base
