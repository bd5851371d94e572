#include "morva/base/dates.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace morva::base {
namespace {

// Spans wider than int64 microseconds (the duration range is about 8.6e19)
// are computed in 128 bits.
using Wide = __int128;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;

constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Floor division and its non-negative remainder, as Python's divmod.
template <typename T>
T floor_div(T a, T b) {
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
template <typename T>
T floor_mod(T a, T b) {
  return a - floor_div(a, b) * b;
}

std::int64_t days_before_year(std::int64_t year) {
  const std::int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

std::int64_t ymd_to_ordinal(int year, int month, int day) {
  return days_before_year(year) + kDaysBeforeMonth[month] + (month > 2 && is_leap_year(year)) + day;
}

Date ordinal_to_ymd(std::int64_t ordinal) {
  constexpr std::int64_t kDays400 = 146097;
  constexpr std::int64_t kDays100 = 36524;
  constexpr std::int64_t kDays4 = 1461;
  std::int64_t n = ordinal - 1;
  const std::int64_t n400 = n / kDays400;
  n %= kDays400;
  const std::int64_t n100 = n / kDays100;
  n %= kDays100;
  const std::int64_t n4 = n / kDays4;
  n %= kDays4;
  const std::int64_t n1 = n / 365;
  n %= 365;
  const auto year = static_cast<int>(n400 * 400 + 1 + n100 * 100 + n4 * 4 + n1);
  // The last day of a 4-year or 400-year cycle.
  if (n1 == 4 || n100 == 4) return Date{year - 1, 12, 31};
  const bool leap = n1 == 3 && (n4 != 24 || n100 == 3);
  int month = static_cast<int>((n + 50) >> 5);
  int preceding = kDaysBeforeMonth[month] + (month > 2 && leap);
  if (preceding > n) {
    --month;
    preceding -= kDaysInMonth[month] + (month == 2 && leap);
  }
  return Date{year, month, static_cast<int>(n - preceding + 1)};
}

std::optional<Duration> duration_from_wide(Wide micros) {
  const Wide days = floor_div<Wide>(micros, kMicrosPerDay);
  if (days > kMaxDurationDays || days < -kMaxDurationDays) return std::nullopt;
  const Wide rest = micros - days * kMicrosPerDay;
  return Duration{static_cast<std::int64_t>(days), static_cast<int>(rest / kMicrosPerSecond),
                  static_cast<int>(rest % kMicrosPerSecond)};
}

Wide wide_micros(const Duration& d) {
  return (static_cast<Wide>(d.days) * kSecondsPerDay + d.seconds) * kMicrosPerSecond +
         d.microseconds;
}

Wide wide_micros(const DateTime& v) {
  const Wide day_micros =
      ((static_cast<Wide>(v.time.hour) * 60 + v.time.minute) * 60 + v.time.second) *
          kMicrosPerSecond +
      v.time.microsecond;
  return static_cast<Wide>(to_ordinal(v.date)) * kMicrosPerDay + day_micros;
}

std::optional<DateTime> datetime_from_wide(Wide micros) {
  const Wide ordinal = floor_div<Wide>(micros, kMicrosPerDay);
  if (ordinal < 1 || ordinal > kMaxOrdinal) return std::nullopt;
  auto rest = static_cast<std::int64_t>(micros - ordinal * kMicrosPerDay);
  Time time;
  time.microsecond = static_cast<int>(rest % kMicrosPerSecond);
  rest /= kMicrosPerSecond;
  time.second = static_cast<int>(rest % 60);
  rest /= 60;
  time.minute = static_cast<int>(rest % 60);
  time.hour = static_cast<int>(rest / 60);
  return DateTime{ordinal_to_ymd(static_cast<std::int64_t>(ordinal)), time};
}

// timedelta's constructor for one float argument of `unit_micros`
// microseconds per unit: the integral part exactly, the fraction multiplied
// out in double precision, its integral part exactly and the leftover rounded
// half to even against the parity of the total.
std::optional<Duration> duration_from_units(double value, std::int64_t unit_micros,
                                            double max_units) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = 0;
  const double fraction = std::modf(value, &whole);
  // Far outside the range: no fraction can bring it back.
  if (std::fabs(whole) > max_units) return std::nullopt;
  Wide total = static_cast<Wide>(whole) * unit_micros;
  double leftover = 0;
  if (fraction != 0.0) {
    double scaled_whole = 0;
    leftover = std::modf(static_cast<double>(unit_micros) * fraction, &scaled_whole);
    total += static_cast<Wide>(scaled_whole);
  }
  if (leftover != 0.0) {
    double rounded = std::round(leftover);
    if (std::fabs(rounded - leftover) == 0.5) {
      const auto odd = static_cast<double>(floor_mod<Wide>(total, 2));
      rounded = 2.0 * std::round((leftover + odd) * 0.5) - odd;
    }
    total += static_cast<Wide>(rounded);
  }
  return duration_from_wide(total);
}

std::string wide_to_text(Wide value) {
  const bool negative = value < 0;
  std::string digits;
  do {
    const auto d = static_cast<int>(value % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    value /= 10;
  } while (value != 0);
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// --- ISO readers ----------------------------------------------------------
//
// These follow CPython's own reader byte for byte, including where it is
// lenient: they read fixed-width ASCII digit fields and accept exactly the
// layouts Python accepts.

// A view that reads '\0' past its end, as the C reader does with its
// terminated buffer.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  char at(std::size_t i) const { return i < text.size() ? text[i] : '\0'; }
  char peek() const { return at(pos); }
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Exactly `count` ASCII digits at `pos`.
bool read_digits(const Cursor& c, std::size_t pos, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char ch = c.at(pos + i);
    if (!is_digit(ch)) return false;
    value = value * 10 + (ch - '0');
  }
  return true;
}

std::optional<Date> iso_week_to_date(int year, int week, int day) {
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  const std::int64_t first_day = ymd_to_ordinal(year, 1, 1);
  const auto first_weekday = static_cast<int>((first_day + 6) % 7);
  if (week <= 0 || week >= 53) {
    // Years that start on a Thursday, and leap years that start on a
    // Wednesday, have a 53rd week.
    const bool has_53 = first_weekday == 3 || (first_weekday == 2 && is_leap_year(year));
    if (!(week == 53 && has_53)) return std::nullopt;
  }
  if (day <= 0 || day >= 8) return std::nullopt;
  std::int64_t week1_monday = first_day - first_weekday;
  if (first_weekday > 3) week1_monday += 7;
  return from_ordinal(week1_monday + (week - 1) * 7 + day - 1);
}

// The date part: the first `length` bytes of `text`. Like Python, the fixed
// fields may read on past `length` into the rest of the text.
std::optional<Date> read_iso_date(std::string_view text, std::size_t length) {
  const Cursor c{text};
  int year = 0;
  if (!read_digits(c, 0, 4, year)) return std::nullopt;
  std::size_t p = 4;
  const bool uses_separator = c.at(p) == '-';
  if (uses_separator) ++p;
  if (c.at(p) == 'W') {
    ++p;
    int week = 0;
    if (!read_digits(c, p, 2, week)) return std::nullopt;
    p += 2;
    int day = 1;
    if (p < length) {
      if (uses_separator && c.at(p++) != '-') return std::nullopt;
      if (!read_digits(c, p, 1, day)) return std::nullopt;
    }
    return iso_week_to_date(year, week, day);
  }
  int month = 0;
  int day = 0;
  if (!read_digits(c, p, 2, month)) return std::nullopt;
  p += 2;
  if (uses_separator && c.at(p++) != '-') return std::nullopt;
  if (!read_digits(c, p, 2, day)) return std::nullopt;
  return make_date(year, month, day);
}

// Where the separator between date and time stands, given the date layouts.
std::optional<std::size_t> find_datetime_separator(std::string_view s) {
  const Cursor c{s};
  const std::size_t len = s.size();
  if (len == 7) return 7;
  if (c.at(4) == '-') {
    if (c.at(5) != 'W') return 10;  // YYYY-MM-DD
    if (len < 8) return std::nullopt;
    if (len > 8 && c.at(8) == '-') {
      if (len == 9) return std::nullopt;
      // YYYY-Www-D or YYYY-Www then a hyphen separator and hours: a digit
      // at 10 means the latter.
      if (len > 10 && is_digit(c.at(10))) return 8;
      return 10;
    }
    return 8;  // YYYY-Www
  }
  if (c.at(4) == 'W') {
    // YYYYWww or YYYYWwwD: count the digits that follow.
    std::size_t idx = 7;
    while (idx < len && is_digit(c.at(idx))) ++idx;
    if (idx < 9) return idx;
    return idx % 2 == 0 ? 7 : 8;
  }
  return 8;  // YYYYMMDD
}

// Hours, minutes, seconds and a fraction, up to `end`. 0 on success at the
// end of the text, 1 when something other than the end follows, -1 on error.
int read_hh_mm_ss_ff(const Cursor& c, std::size_t end, Time& t) {
  t = Time{};
  int* fields[3] = {&t.hour, &t.minute, &t.second};
  std::size_t p = c.pos;
  bool has_separator = true;
  for (int i = 0; i < 3; ++i) {
    if (!read_digits(c, p, 2, *fields[i])) return -1;
    p += 2;
    const char ch = c.at(p++);
    if (i == 0) has_separator = ch == ':';
    if (p >= end) return ch != '\0' ? 1 : 0;
    if (has_separator && ch == ':') continue;
    if (ch == '.' || ch == ',') break;
    if (!has_separator) {
      --p;
    } else {
      return -1;
    }
  }
  const std::size_t remaining = end - p;
  const std::size_t to_read = remaining >= 6 ? 6 : remaining;
  if (!read_digits(c, p, to_read, t.microsecond)) return -1;
  p += to_read;
  static constexpr int kScale[] = {100000, 10000, 1000, 100, 10};
  if (to_read < 6) t.microsecond *= kScale[to_read - 1];
  while (is_digit(c.at(p))) ++p;
  return c.at(p) != '\0' ? 1 : 0;
}

// A time without a zone: any "Z", "+" or "-" means an offset follows, which
// these values cannot carry.
std::optional<Time> read_iso_time(std::string_view s) {
  if (s.find_first_of("Z+-") != std::string_view::npos) return std::nullopt;
  const Cursor c{s};
  Time t;
  if (read_hh_mm_ss_ff(c, s.size(), t) != 0) return std::nullopt;
  return make_time(t.hour, t.minute, t.second, t.microsecond);
}

}  // namespace

bool is_leap_year(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDaysInMonth[month];
}

bool is_valid_date(int year, int month, int day) {
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month);
}

bool is_valid(const Date& date) {
  return is_valid_date(date.year, date.month, date.day);
}

bool is_valid(const Time& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59 && t.microsecond >= 0 && t.microsecond <= 999999;
}

bool is_valid(const DateTime& value) {
  return is_valid(value.date) && is_valid(value.time);
}

std::optional<Date> make_date(int year, int month, int day) {
  if (!is_valid_date(year, month, day)) return std::nullopt;
  return Date{year, month, day};
}

std::optional<Time> make_time(int hour, int minute, int second, int microsecond) {
  const Time t{hour, minute, second, microsecond};
  if (!is_valid(t)) return std::nullopt;
  return t;
}

std::int64_t to_ordinal(const Date& date) {
  return ymd_to_ordinal(date.year, date.month, date.day);
}

std::optional<Date> from_ordinal(std::int64_t ordinal) {
  if (ordinal < 1 || ordinal > kMaxOrdinal) return std::nullopt;
  return ordinal_to_ymd(ordinal);
}

int weekday(const Date& date) {
  return static_cast<int>((to_ordinal(date) + 6) % 7);
}

int isoweekday(const Date& date) {
  return weekday(date) + 1;
}

std::optional<Date> add_days(const Date& date, std::int64_t days) {
  // Any shift beyond the whole range leaves it; checking first keeps the sum
  // from overflowing.
  if (days > kMaxOrdinal || days < -kMaxOrdinal) return std::nullopt;
  return from_ordinal(to_ordinal(date) + days);
}

std::optional<Date> add(const Date& date, const Duration& duration) {
  return add_days(date, duration.days);
}

std::optional<Date> subtract(const Date& date, const Duration& duration) {
  // Python subtracts the days field alone: date - timedelta(hours=1) is the
  // same date, while date + timedelta(hours=-1) is the day before.
  return add_days(date, -duration.days);
}

Duration difference(const Date& a, const Date& b) {
  return Duration{to_ordinal(a) - to_ordinal(b), 0, 0};
}

std::optional<DateTime> add(const DateTime& value, const Duration& duration) {
  return datetime_from_wide(wide_micros(value) + wide_micros(duration));
}

std::optional<DateTime> subtract(const DateTime& value, const Duration& duration) {
  return datetime_from_wide(wide_micros(value) - wide_micros(duration));
}

Duration difference(const DateTime& a, const DateTime& b) {
  return *duration_from_wide(wide_micros(a) - wide_micros(b));
}

std::optional<Duration> make_duration(std::int64_t days, std::int64_t seconds,
                                      std::int64_t microseconds) {
  const Wide total =
      (static_cast<Wide>(days) * kSecondsPerDay + seconds) * kMicrosPerSecond + microseconds;
  return duration_from_wide(total);
}

std::optional<Duration> duration_from_microseconds(std::int64_t microseconds) {
  return duration_from_wide(microseconds);
}

std::optional<Duration> duration_from_days(double days) {
  return duration_from_units(days, kMicrosPerDay, 1e10);
}

std::optional<Duration> duration_from_seconds(double seconds) {
  return duration_from_units(seconds, kMicrosPerSecond, 1e15);
}

std::optional<std::int64_t> total_microseconds(const Duration& duration) {
  const Wide total = wide_micros(duration);
  if (total > INT64_MAX || total < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

double total_seconds(const Duration& duration) {
  // Python divides the exact integer; reading "<micros>e-6" rounds the same
  // quotient correctly.
  std::string text = wide_to_text(wide_micros(duration));
  text += "e-6";
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<Duration> add(const Duration& a, const Duration& b) {
  return duration_from_wide(wide_micros(a) + wide_micros(b));
}

std::optional<Duration> subtract(const Duration& a, const Duration& b) {
  return duration_from_wide(wide_micros(a) - wide_micros(b));
}

std::optional<Duration> negate(const Duration& duration) {
  return duration_from_wide(-wide_micros(duration));
}

std::string isoformat(const Date& date) {
  std::string out;
  append_padded(out, date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  return out;
}

std::string isoformat(const Time& time) {
  std::string out;
  append_padded(out, time.hour, 2);
  out.push_back(':');
  append_padded(out, time.minute, 2);
  out.push_back(':');
  append_padded(out, time.second, 2);
  if (time.microsecond != 0) {
    out.push_back('.');
    append_padded(out, time.microsecond, 6);
  }
  return out;
}

std::string isoformat(const DateTime& value, char sep) {
  std::string out = isoformat(value.date);
  out.push_back(sep);
  out += isoformat(value.time);
  return out;
}

std::string str(const Date& date) {
  return isoformat(date);
}
std::string str(const Time& time) {
  return isoformat(time);
}
std::string str(const DateTime& value) {
  return isoformat(value, ' ');
}

std::string str(const Duration& duration) {
  std::string out;
  if (duration.days != 0) {
    out += std::to_string(duration.days);
    out += (duration.days == 1 || duration.days == -1) ? " day, " : " days, ";
  }
  out += std::to_string(duration.seconds / 3600);
  out.push_back(':');
  append_padded(out, duration.seconds / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, duration.seconds % 60, 2);
  if (duration.microseconds != 0) {
    out.push_back('.');
    append_padded(out, duration.microseconds, 6);
  }
  return out;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() != 7 && text.size() != 8 && text.size() != 10) return std::nullopt;
  return read_iso_date(text, text.size());
}

std::optional<Time> parse_iso_time(std::string_view text) {
  if (!text.empty() && text.front() == 'T') text.remove_prefix(1);
  return read_iso_time(text);
}

std::optional<DateTime> parse_iso_datetime(std::string_view text) {
  if (text.size() < 7) return std::nullopt;
  // Python accepts any one character as the separator, a non-ASCII one
  // included; it can only stand where a date layout ends. Such a separator
  // is taken as 'T' so that the byte positions below stay those of the
  // characters.
  std::string sanitized;
  for (std::size_t pos : {7u, 8u, 10u}) {
    if (pos >= text.size()) break;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) continue;
    for (std::size_t k = 0; k < pos; ++k)
      if (static_cast<unsigned char>(text[k]) >= 0x80) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), pos + 4));
    auto end = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(bytes, end, length, c);
    if (c < 0) return std::nullopt;  // not UTF-8
    const auto width = static_cast<std::size_t>(end) - pos;
    sanitized.assign(text.substr(0, pos));
    sanitized.push_back('T');
    sanitized.append(text.substr(pos + width));
    text = sanitized;
    break;
  }
  const auto separator = find_datetime_separator(text);
  if (!separator || *separator > text.size()) return std::nullopt;
  const auto date = read_iso_date(text, *separator);
  if (!date) return std::nullopt;
  DateTime value{*date, Time{}};
  if (text.size() > *separator) {
    const auto time = read_iso_time(text.substr(*separator + 1));
    if (!time) return std::nullopt;
    value.time = *time;
  }
  return value;
}

}  // namespace morva::base
