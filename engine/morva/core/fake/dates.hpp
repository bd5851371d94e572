// Date helpers of the fake generators: the session's secret whole-day offset,
// moving a date while staying inside the calendar, random dates inside a
// scope, and dates written as text kept in their original layout.
//
// Pure functions: every random choice comes from the Drbg passed in, in the
// order stated, so a generator in the same state gives the same result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "morva/base/datetime_types.hpp"
#include "morva/core/fake/drbg.hpp"

namespace morva::core::fake {

inline constexpr std::pair<int, int> OFFSET_DAYS{90, 720};
inline constexpr base::Date FLOOR{1904, 1, 2};
inline constexpr base::Date CEILING{9999, 12, 31};

using Calendar = std::variant<base::Date, base::DateTime>;

// Two draws: a magnitude in [90, 720], then the sign (below(2) == 1 is +).
// With keep_weekday the result is rounded to whole weeks.
std::int64_t draw_offset(Drbg& rng, bool keep_weekday = false);

// `value` moved by `days`, turned around when the move would leave the
// calendar, would land before FLOOR or on CEILING. Throws
// MorvaError(INTERNAL, reason "date_shift_out_of_range") only when neither
// direction can be represented.
base::Date shift(const base::Date& value, std::int64_t days);
base::DateTime shift(const base::DateTime& value, std::int64_t days);
Calendar shift(const Calendar& value, std::int64_t days);

// A day from lo's to hi's calendar day (lo's day when hi is earlier), one
// draw; a date-time with like's time of day when like is a date-time.
Calendar random_between(Drbg& rng, const Calendar& lo, const Calendar& hi, const Calendar& like);

// A date written as text and its layout.
struct DateText {
  base::Date value;
  std::string order;  // "ISO", "DMY" or "MDY"
  std::pair<std::string, std::string> seps;
  std::array<int, 3> widths{};  // digits of the fields in written order
  friend bool operator==(const DateText&, const DateText&) = default;
};

// The date of a text shaped "d/m/y" (one or two digits, separators of "/.-",
// a year of two or four digits) or "yyyy-mm-dd", read with `order` ("DMY",
// "MDY", or nothing to choose), or nothing. Digits of any script count.
std::optional<DateText> parse_date_text(std::string_view text,
                                        std::optional<std::string_view> order);

// `value`'s calendar day in the layout, with ASCII digits.
std::string render_date_text(const DateText& layout, const Calendar& value);

// `value` moved by `days` for a text written in `layout`. A two-digit year
// reads back in 1950–2049, so when the moved day would leave that window the
// move goes the other way: '10/02/50' must not become a date read as 2049.
Calendar shift_for_layout(const DateText& layout, const Calendar& value, std::int64_t days);

}  // namespace morva::core::fake
