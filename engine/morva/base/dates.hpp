// Calendar arithmetic and text with Python's datetime rules: the proleptic
// Gregorian calendar over the years 1..9999, ordinals as date.toordinal()
// counts them, timedelta normalisation and str(), isoformat(), and the
// fromisoformat() readers. Values that would leave the range come back as
// nullopt where Python raises OverflowError or ValueError. Pure functions,
// thread-safe, independent of the C locale and of any time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/base/datetime_types.hpp"

namespace morva::base {

inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;
// date(9999, 12, 31).toordinal()
inline constexpr std::int64_t kMaxOrdinal = 3652059;
// The bound on |Duration::days|.
inline constexpr std::int64_t kMaxDurationDays = 999999999;

// --- Checks -----------------------------------------------------------------

bool is_leap_year(int year);
// 28..31 for a month 1..12 of any year, 0 for a month outside 1..12.
int days_in_month(int year, int month);
bool is_valid_date(int year, int month, int day);
bool is_valid(const Date& date);
bool is_valid(const Time& time);
bool is_valid(const DateTime& value);
// date(y, m, d) and time(h, mi, s, us): nullopt where Python raises.
std::optional<Date> make_date(int year, int month, int day);
std::optional<Time> make_time(int hour, int minute, int second, int microsecond = 0);

// --- Dates --------------------------------------------------------------------

// date.toordinal(): 1 for 0001-01-01. `date` must be valid.
std::int64_t to_ordinal(const Date& date);
// date.fromordinal(): nullopt outside 1..kMaxOrdinal.
std::optional<Date> from_ordinal(std::int64_t ordinal);
// date.weekday() (Monday 0) and date.isoweekday() (Monday 1). `date` must be valid.
int weekday(const Date& date);
int isoweekday(const Date& date);

// `days` days later (earlier when negative); nullopt outside 1..9999.
std::optional<Date> add_days(const Date& date, std::int64_t days);
// date + timedelta and date - timedelta: only the normalised duration's days
// field counts, as in Python. date(2025, 1, 1) + timedelta(hours=30) is
// 2025-01-02; date(2025, 1, 1) - timedelta(hours=1) stays 2025-01-01 (its
// days field is 0) while + timedelta(hours=-1) gives 2024-12-31.
std::optional<Date> add(const Date& date, const Duration& duration);
std::optional<Date> subtract(const Date& date, const Duration& duration);
// a - b as a whole number of days.
Duration difference(const Date& a, const Date& b);

// --- Date-times -------------------------------------------------------------

// datetime + timedelta, datetime - timedelta: nullopt outside 1..9999.
std::optional<DateTime> add(const DateTime& value, const Duration& duration);
std::optional<DateTime> subtract(const DateTime& value, const Duration& duration);
// a - b (always representable).
Duration difference(const DateTime& a, const DateTime& b);

// --- Durations --------------------------------------------------------------

// timedelta(days, seconds, microseconds) with integer arguments, normalised;
// nullopt when |days| would exceed kMaxDurationDays (OverflowError).
std::optional<Duration> make_duration(std::int64_t days, std::int64_t seconds = 0,
                                      std::int64_t microseconds = 0);
std::optional<Duration> duration_from_microseconds(std::int64_t microseconds);
// timedelta(days=x) and timedelta(seconds=x) for a double x: the whole units
// exactly, the fraction multiplied out in double precision and rounded to a
// microsecond with ties to the even total. nullopt for NaN, the infinities and
// results out of range.
std::optional<Duration> duration_from_days(double days);
std::optional<Duration> duration_from_seconds(double seconds);
// The whole span in microseconds; nullopt beyond the int64 range (about
// 106 751 991 days).
std::optional<std::int64_t> total_microseconds(const Duration& duration);
// timedelta.total_seconds(): the microseconds divided by 10**6, correctly
// rounded.
double total_seconds(const Duration& duration);

std::optional<Duration> add(const Duration& a, const Duration& b);
std::optional<Duration> subtract(const Duration& a, const Duration& b);
// -d; nullopt only for the one duration whose negation is out of range.
std::optional<Duration> negate(const Duration& duration);

// --- Text -------------------------------------------------------------------

// "2025-01-21"; the year always has four digits ("0999-05-07").
std::string isoformat(const Date& date);
// "12:00:00", or "12:00:00.500000" when the microseconds are not zero.
std::string isoformat(const Time& time);
// "2025-01-21T12:00:00" with `sep` between the date and the time.
std::string isoformat(const DateTime& value, char sep = 'T');
// str(): the same as isoformat() for dates and times, with a space between
// the date and the time of a date-time.
std::string str(const Date& date);
std::string str(const Time& time);
std::string str(const DateTime& value);
// str(timedelta): "1 day, 1:02:03", "-1 day, 23:00:00", "2 days, 0:00:00",
// "0:00:00.000001".
std::string str(const Duration& duration);

// date.fromisoformat(): "YYYY-MM-DD", "YYYYMMDD" and the ISO week forms
// "YYYY-Www-D", "YYYYWwwD", "YYYY-Www", "YYYYWww". nullopt where Python raises.
std::optional<Date> parse_iso_date(std::string_view text);
// time.fromisoformat() for a time without a UTC offset: an optional leading
// "T", then "HH", "HH:MM", "HH:MM:SS" or their forms without colons, and after
// the seconds "." or "," with a fraction (digits beyond the sixth dropped).
// Text with "Z" or an offset gives nullopt: these values carry no zone.
std::optional<Time> parse_iso_time(std::string_view text);
// datetime.fromisoformat() for a date-time without a UTC offset: any date
// form above, then optionally any one ASCII separator character and a time.
std::optional<DateTime> parse_iso_datetime(std::string_view text);

}  // namespace morva::base
