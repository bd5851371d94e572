// Stored workbook cells as plain values, and plain values as locale-neutral
// text. A workbook stores dates, times and percentages as plain numbers whose
// meaning comes from the cell's number format alone; every pass over workbook
// cells (preview, suggestions, the writer, restore, before/after samples)
// converts them here, so all of them agree on what a cell holds. Stage:
// reader.
//
// Two date systems: in the 1900 system serial 1 is 1900-01-01 and serial 60
// stands for the 29 February 1900 that never existed (read as 1900-03-01,
// like 61); in the 1904 system serial 0 is 1904-01-01.
//
// Pure functions, no state, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "morva/base/datetime_types.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets {

// A date-time read from ISO text that carried a UTC offset ("Z", "+02:00").
struct OffsetDateTime {
  base::DateTime value;
  std::int32_t offset_minutes = 0;
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// A plain cell value: nothing, text, boolean, integer (exact, below 2^53 in
// magnitude), double (infinities and NaN included), date, date-time (with or
// without an offset), time of day; display() also takes a duration.
using CellValue = std::variant<std::monostate, std::string, bool, std::int64_t, double, base::Date,
                               base::DateTime, OffsetDateTime, base::Time, base::Duration>;

inline constexpr base::DateTime EPOCH_1900{{1899, 12, 30}, {}};
inline constexpr base::DateTime EPOCH_1904{{1904, 1, 1}, {}};

// The date-time of a serial day number; nullopt for a serial that is not
// finite or lands outside 0001-01-01 .. 9999-12-31 23:59:59.999999. The
// fraction of a day is rounded to the microsecond, ties to even. (Shared with
// the legacy workbook reader, which defines them beside its own passes.)
std::optional<base::DateTime> serial_to_datetime(double serial, bool date1904);
// The serial of a date-time (a calendar date: pass its midnight). In the 1900
// system no value from 60 up to 61 is ever produced.
double datetime_to_serial(const base::DateTime& value, bool date1904);

// A stored cell with its number-format kind. A number under a date or
// datetime format whose serial cannot be a date (not finite, before year 1,
// after year 9999) stays a number with its kind, so that every caller gets a
// value for every cell of a valid workbook.
std::pair<CellValue, xlsx::FormatKind> to_python(const xlsx::RawCell& cell,
                                                 const xlsx::Styles& styles, bool date1904);

// Locale-neutral text: "" for nothing, TRUE/FALSE, ISO dates ("2025-01-21",
// "2025-01-21 12:00:00", "+01:00" offsets), times with microseconds only when
// not zero, numbers with 15 significant digits (integral ones below 2^53 as
// integers), durations as str(timedelta) writes them. Never fails.
std::string display(const CellValue& value);

// The text form of a value: a text is itself, booleans True/False, integers
// their digits, doubles the shortest text that reads back (repr: "3.0",
// "1e+16"), dates ISO, date-times "YYYY-MM-DD HH:MM:SS[.ffffff]" (with their
// "+HH:MM" offset), times "HH:MM:SS[.ffffff]", durations as timedelta's str.
std::string text_form(const CellValue& value);

// The one conversion of a converted cell value to a core Value, so that
// analysis, the collect pass and the rewrite pass give every cell the same kind: the error flag
// gives ERROR with the text form; nothing or "" gives EMPTY; booleans
// BOOLEAN; date-times DATETIME, or DATE at exactly midnight (raw keeps the
// date-time; an offset is dropped, the wall-clock time kept); dates DATE;
// times TIME; numbers the value kind named like their format kind for
// currency, percent, date, datetime and time, else NUMBER; anything else
// (texts, durations) UNKNOWN_TEXT with the text form. Never fails.
Value to_value(const CellValue& value, std::optional<xlsx::FormatKind> kind = std::nullopt,
               bool error = false);

namespace detail {

// The ISO 8601 forms a "d" cell may hold: YYYY-MM-DD, optionally a separator
// (any one character) and HH[:MM[:SS[(.|,)fraction]]] with an optional "Z" or
// +HH:MM / -HH:MM. nullopt when the text is none of these or no valid date.
std::optional<std::variant<base::DateTime, OffsetDateTime>> read_iso(std::string_view text);
// The number a "n" cell's text holds: white space around an optional sign,
// decimal digits with an optional point and exponent, or inf / infinity /
// nan in any case; nullopt otherwise.
std::optional<double> read_number(std::string_view text);

// Whether `text` is -?[0-9]+(\.[0-9]+)? with at most 300 digits before the
// point: a finite number to every reader, told without reading it.
bool plainly_finite(std::string_view text);

}  // namespace detail

}  // namespace morva::core::formats::sheets
