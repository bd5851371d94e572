// Calendar values as the engine carries them: proleptic Gregorian dates in the
// range 1..9999, times of day with microseconds, and date-times without a zone.
// The arithmetic and text forms live in base/dates.hpp.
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

}  // namespace morva::base
