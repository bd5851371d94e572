/*
 * Draws day offsets, moves dates by them, and reads and writes dates as text. A text goes through
 * parse_date_text, which returns the date with its layout; shift_for_layout then moves the date
 * and render_date_text writes it back in that layout. Moves work on the calendar day alone, so a
 * date-time keeps its time of day.
 */
#include "morva/core/fake/dates.hpp"

#include <cstdlib>

#include "morva/base/dates.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/reasons.hpp"

namespace morva::core::fake {
namespace {

const base::Date& day_of(const Calendar& value) {
  if (const auto* dt = std::get_if<base::DateTime>(&value)) return dt->date;
  return std::get<base::Date>(value);
}

std::optional<base::Date> moved(const base::Date& value, std::int64_t days) {
  return base::add_days(value, days);
}

// Python's round() of days / 7 to the nearest integer; the half case cannot
// occur for whole days, so rounding half away from zero is the same.
std::int64_t nearest_weeks(std::int64_t days) {
  // Division truncates toward zero and the remainder keeps the sign, so each direction needs its
  // own test: -90 gives q = -12 and r = -6, hence -13 weeks.
  const std::int64_t q = days / 7;
  const std::int64_t r = days % 7;
  if (r > 3) return q + 1;
  if (r < -3) return q - 1;
  return q;
}

// The pattern lets at most four digits through to here, so the int cannot overflow.
int number_of(std::string_view digits) {
  int value = 0;
  for (char32_t cp : base::decode_utf8(digits)) value = value * 10 + base::decimal_value(cp);
  return value;
}

const base::Regex& date_text_pattern() {
  static const base::Regex pattern(
      R"(^(?P<a>\d{1,2})(?P<s1>[/.\-])(?P<b>\d{1,2})(?P<s2>[/.\-])(?P<y>\d{4}|\d{2})$)"
      R"(|^(?P<iy>\d{4})-(?P<im>\d{2})-(?P<id>\d{2})$)");
  return pattern;
}

std::string padded(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

}  // namespace

std::int64_t draw_offset(Drbg& rng, bool keep_weekday) {
  const std::int64_t magnitude = rng.between(OFFSET_DAYS.first, OFFSET_DAYS.second);
  const std::int64_t sign = rng.below(2) == 1 ? 1 : -1;
  std::int64_t days = magnitude * sign;
  // Rounding can pass the drawn range by a day: 720 becomes 103 weeks, which is 721 days.
  if (keep_weekday) days = nearest_weeks(days) * 7;
  return days;
}

base::Date shift(const base::Date& value, std::int64_t days) {
  std::optional<base::Date> out = moved(value, days);
  if (!out) out = moved(value, -days);
  if (!out) raise_error(ErrorCode::INTERNAL, reason::DATE_SHIFT_OUT_OF_RANGE);
  const std::int64_t magnitude = std::llabs(days);
  auto forced = [&](std::int64_t by) {
    auto result = moved(value, by);
    if (!result) raise_error(ErrorCode::INTERNAL, reason::DATE_SHIFT_OUT_OF_RANGE);
    return *result;
  };
  // The forced move starts again from `value`, not from `out`: 1904-02-01 moved by -90 lands on
  // 1903-11-03, before FLOOR, so the result is 1904-05-01.
  if (*out < FLOOR) return forced(magnitude);
  if (*out == CEILING) return forced(-magnitude);
  return *out;
}

base::DateTime shift(const base::DateTime& value, std::int64_t days) {
  return base::DateTime{shift(value.date, days), value.time};
}

Calendar shift(const Calendar& value, std::int64_t days) {
  return std::visit([days](const auto& v) -> Calendar { return shift(v, days); }, value);
}

Calendar random_between(Drbg& rng, const Calendar& lo, const Calendar& hi, const Calendar& like) {
  const base::Date& a = day_of(lo);
  const std::int64_t span = base::to_ordinal(day_of(hi)) - base::to_ordinal(a);
  // The clamp keeps between's rule that hi is not below lo. As k never carries the day past hi's,
  // the move below has a value.
  const std::int64_t k = rng.between(0, std::max<std::int64_t>(span, 0));
  const base::Date day = *moved(a, k);
  if (const auto* dt = std::get_if<base::DateTime>(&like)) return base::DateTime{day, dt->time};
  return day;
}

std::optional<DateText> parse_date_text(std::string_view text,
                                        std::optional<std::string_view> order) {
  const auto m = date_text_pattern().full_match(base::strip(text));
  if (!m) return std::nullopt;
  if (m->matched("iy")) {
    const auto date = base::make_date(number_of(m->group("iy")), number_of(m->group("im")),
                                      number_of(m->group("id")));
    if (!date) return std::nullopt;
    return DateText{*date, "ISO", {"-", "-"}, {4, 2, 2}};
  }
  const std::string_view y = m->group("y");
  const int y_digits = static_cast<int>(base::cp_length(y));
  int year = number_of(y);
  // 49 becomes 2049 and 50 becomes 1950, the same window shift_for_layout checks.
  if (y_digits == 2) year += year < 50 ? 2000 : 1900;
  const int a = number_of(m->group("a"));
  const int b = number_of(m->group("b"));
  // Without an order, 03/25/24 is read as MDY because only its second field exceeds 12, while
  // 03/04/24 falls to DMY. A given order is not second-guessed: 03/25/24 read as DMY has no month
  // 25 and yields nothing.
  std::string chosen = order ? std::string(*order) : (b > 12 && a <= 12 ? "MDY" : "DMY");
  const bool day_first = chosen == "DMY";
  const auto date = base::make_date(year, day_first ? b : a, day_first ? a : b);
  if (!date) return std::nullopt;
  return DateText{*date,
                  std::move(chosen),
                  {std::string(m->group("s1")), std::string(m->group("s2"))},
                  {static_cast<int>(base::cp_length(m->group("a"))),
                   static_cast<int>(base::cp_length(m->group("b"))), y_digits}};
}

std::string render_date_text(const DateText& layout, const Calendar& value) {
  const base::Date& d = day_of(value);
  if (layout.order == "ISO")
    return padded(d.year, 4) + "-" + padded(d.month, 2) + "-" + padded(d.day, 2);
  const bool day_first = layout.order == "DMY";
  const int first = day_first ? d.day : d.month;
  const int second = day_first ? d.month : d.day;
  // A width of one means no leading zero, not a single digit: the layout of '3/4/24' read as DMY
  // writes 9 December 2024 as '9/12/24'.
  std::string out = padded(first, layout.widths[0] == 2 ? 2 : 1);
  out += layout.seps.first;
  out += padded(second, layout.widths[1] == 2 ? 2 : 1);
  out += layout.seps.second;
  out += layout.widths[2] == 2 ? padded(d.year % 100, 2) : padded(d.year, 4);
  return out;
}

Calendar shift_for_layout(const DateText& layout, const Calendar& value, std::int64_t days) {
  Calendar out = shift(value, days);
  if (layout.order == "ISO" || layout.widths[2] != 2) return out;
  const auto in_window = [](const Calendar& v) {
    const int year = day_of(v).year;
    return year >= 1950 && year <= 2049;
  };
  // 1950-02-10 moved by -90 would be 1949-11-12, so it becomes 1950-05-11. A value already outside
  // the window is not turned, and if the other direction leaves the window too, the first result
  // stands.
  if (!in_window(out) && in_window(value)) {
    Calendar back = shift(value, -days);
    if (in_window(back)) return back;
  }
  return out;
}

}  // namespace morva::core::fake
