// Dates written in free text: the ISO form (2021-03-05), the numeric form
// with one separator used twice and a four-digit year (05/03/2021, 5.3.2021),
// a day, a month word and a year (3 marzo 2021, 3 de marzo de 2021,
// 3. März 2021) and a month word, a day and a year (March 3, 2021), with the
// month words of the product's six languages. A written date is read into
// the calendar dates it can mean, in the order to try them, and a
// counterpart date is written back the way the text wrote it.
//
// Also the two forms the text maps give a raw value of a pair: as a calendar
// date (which decides whether a pair is a date pair) and as text.
//
// Pure functions; the pattern is built once. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/regex.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore::text {

// A written date in free text (case-insensitive). Run over the whole text;
// each match is read by date_hit.
const base::Regex& date_pattern();

// One written date: the dates it can mean, most likely first (one or two,
// all different), and how to write a counterpart in the match's own form.
struct DateHit {
  std::vector<base::Date> candidates;
  // (the candidate under which a counterpart was found, the counterpart) ->
  // the counterpart written as the match wrote that candidate.
  std::function<std::string(const base::Date&, const base::Date&)> render;
};

// The hit of one match of date_pattern, or nothing when the match is no real
// calendar date (31/02/2021) or its month word is unknown.
std::optional<DateHit> date_hit(const base::Match& m);

// The calendar date of a year, month and day, or nothing (years 1..9999).
std::optional<base::Date> valid_date(int year, int month, int day);

// The month name in the casing of the word as written: all upper case when
// the word is, a capital first letter when the word has one, else as given.
std::string match_name_case(std::string_view word, std::string_view name);

// A raw value as a calendar date: a date itself, a date-time exactly at
// midnight its date; nothing for anything else.
std::optional<base::Date> as_date(const Raw& raw);

// The date of a text in ISO form, year-month-day with hyphens and two-digit
// month and day ("2022-11-02"); nothing for any other text.
std::optional<base::Date> iso_date_text(std::string_view text);

// A day-and-month date's three numbers as written: the first two, the year,
// and the separator that joins them.
struct NumericDate {
  int first = 0;
  int second = 0;
  int year = 0;
  char separator = 0;
};
// The numbers of a text that writes a date with digits: one or two, one of
// "/", "." and "-", one or two, the same separator, a four-digit year
// ("5/31/2022", "31.05.2022"); nothing for any other text. Nothing is
// trimmed, and no date is checked.
std::optional<NumericDate> numeric_date_text(std::string_view text);

// The dates that the texts of a pair write, as delimited text holds dates:
// year-month-day with hyphens ("2022-11-02"), or a day and a month with "/",
// "." or "-" before a four-digit year ("5/31/2022", "31.05.2022"). A fake
// follows its original's order of day and month, so a pair that only one
// order makes two real dates tells it; one that both orders fit (08/04/1961
// and 06/08/1962) is read both ways, for the order that the job's other
// pairs written with the same separator tell. Nothing when no order fits, or
// for texts that are no such dates (eight digits, "20221102", are none).
struct DateTexts {
  enum class Order { ISO, DAY_FIRST, MONTH_FIRST, EITHER };
  Order order;
  // The original's separator of day, month and year: "/", "." or "-".
  char separator;
  // The original's date and the fake's, in `order`; day first for EITHER.
  std::pair<base::Date, base::Date> dates;
  // For EITHER: the two dates read month first.
  std::pair<base::Date, base::Date> month_first;
};
std::optional<DateTexts> date_texts(std::string_view original, std::string_view fake);

// A raw value as text: a whole float as its integer digits (12.0 -> "12"),
// anything else in its ordinary text form (a date-time with a space between
// date and time).
std::string shown(const Raw& raw);

}  // namespace morva::core::restore::text
