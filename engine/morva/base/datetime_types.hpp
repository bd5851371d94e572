// Calendar values as the engine carries them: proleptic Gregorian dates in the
// range 1..9999, times of day with microseconds, date-times without a zone, and
// signed durations. The checks, arithmetic and text forms live in
// base/dates.hpp; these are plain aggregates that hold whatever they are given.
#pragma once

#include <compare>
#include <cstdint>

namespace morva::base {

struct Date {
  int year = 1;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  friend auto operator<=>(const Time&, const Time&) = default;
};

struct DateTime {
  Date date;
  Time time;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// A signed span of time kept as Python's timedelta keeps it, always
// normalised: `seconds` is 0..86399, `microseconds` 0..999999 and the sign
// lives in `days` alone (minus one microsecond is days -1, seconds 86399,
// microseconds 999999), with |days| <= 999999999. Normalised durations order
// correctly field by field. Build them with make_duration() and friends.
struct Duration {
  std::int64_t days = 0;
  int seconds = 0;
  int microseconds = 0;
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace morva::base
