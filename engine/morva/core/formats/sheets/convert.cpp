/*
 * Turns a stored cell into a typed value and that value into text or a core Value. to_python takes
 * the format kind from the styles, then branches on the cell type: ISO text goes through read_iso,
 * numbers through read_number and, under a date format, serial_to_datetime. Text that does not
 * parse comes back as text with its kind, so a bad cell is kept rather than dropped. The results
 * feed to_value, display and text_form. std::visit needs both visitors to accept every CellValue
 * alternative, so a new alternative means a new overload in each.
 */
#include "morva/core/formats/sheets/convert.hpp"

#include <cmath>
#include <cstdlib>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"

namespace morva::core::formats::sheets {
namespace {

using xlsx::CellType;
using xlsx::FormatKind;

// 2^53: integral numbers below it in magnitude are exact integers.
constexpr double kIntegerLimit = 9007199254740992.0;

// Microseconds count: 00:00:00.000001 is not midnight, so such a value stays a date-time instead
// of shrinking to a date.
bool is_midnight(const base::Time& t) {
  return t.hour == 0 && t.minute == 0 && t.second == 0 && t.microsecond == 0;
}

// 3.0 becomes the integer 3, while 3.5 and 2^53 itself stay doubles. The bound is tested before
// the cast because converting a double outside the int64 range is undefined.
CellValue plain_number(double x) {
  if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < kIntegerLimit) {
    return static_cast<std::int64_t>(x);  // -0.0 becomes 0
  }
  return x;
}

// Compares ASCII bounds directly, so the locale has no say and a byte of a UTF-8 sequence,
// negative where char is signed, is simply no digit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t n, int& out) {
  // `pos` and `out` change only on success, after all `n` digits have been seen; too short a text
  // fails before any character is read.
  if (pos + n > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  out = value;
  return true;
}

// Pads to at least two digits: 7 gives "07", 12 stays "12", and longer numbers are not cut.
std::string two(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

// The sign is taken first and the division runs on the absolute value: -90 gives "-01:30", whereas
// dividing -90 itself would put a minus into both parts. Zero gives "+00:00".
std::string offset_text(std::int32_t minutes) {
  char sign = minutes < 0 ? '-' : '+';
  std::int32_t m = std::abs(minutes);
  return std::string(1, sign) + two(m / 60) + ":" + two(m % 60);
}

// A time at exact midnight is left out; half a second past it still prints as "00:00:00", because
// the midnight test sees the fraction that the text drops.
std::string datetime_text(const base::DateTime& dt) {
  if (is_midnight(dt.time)) return base::isoformat(dt.date);
  // Whole seconds: the fraction is cut off, not rounded.
  return base::isoformat(dt.date) + " " + two(dt.time.hour) + ":" + two(dt.time.minute) + ":" +
         two(dt.time.second);
}

// Text for people, unlike TextForm: nothing is "" rather than "None", true is "TRUE" rather than
// "True", and the double 3.0 is "3" rather than "3.0".
struct Display {
  std::string operator()(std::monostate) const { return ""; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(bool b) const { return b ? "TRUE" : "FALSE"; }
  std::string operator()(std::int64_t n) const { return std::to_string(n); }
  std::string operator()(double x) const {
    // The same test as in plain_number, repeated for doubles that did not pass through it.
    if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < kIntegerLimit) {
      return std::to_string(static_cast<std::int64_t>(x));
    }
    return base::format_general(x, 15);
  }
  std::string operator()(const base::Date& d) const { return base::isoformat(d); }
  std::string operator()(const base::DateTime& dt) const { return datetime_text(dt); }
  std::string operator()(const OffsetDateTime& dt) const {
    // At midnight the offset goes along with the time, so 2025-01-21T00:00:00+02:00 shows as
    // "2025-01-21" and no offset hangs on a bare date.
    if (is_midnight(dt.value.time)) return base::isoformat(dt.value.date);
    return datetime_text(dt.value) + offset_text(dt.offset_minutes);
  }
  std::string operator()(const base::Time& t) const { return base::isoformat(t); }
  std::string operator()(const base::Duration& d) const { return base::str(d); }
};

// str() of the value as the analysis and the Key show it.
struct TextForm {
  std::string operator()(std::monostate) const { return "None"; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(bool b) const { return b ? "True" : "False"; }
  std::string operator()(std::int64_t n) const { return std::to_string(n); }
  std::string operator()(double x) const { return base::repr_float(x); }
  std::string operator()(const base::Date& d) const { return base::str(d); }
  std::string operator()(const base::DateTime& dt) const { return base::str(dt); }
  std::string operator()(const OffsetDateTime& dt) const {
    return base::str(dt.value) + offset_text(dt.offset_minutes);
  }
  std::string operator()(const base::Time& t) const { return base::str(t); }
  std::string operator()(const base::Duration& d) const { return base::str(d); }
};

// Looks at the format alone, not at the number. A serial that to_python could not turn into a date
// therefore still gets DATE or DATETIME, with a number as its raw value.
ValueKind number_kind(std::optional<FormatKind> kind) {
  if (!kind) return ValueKind::NUMBER;
  switch (*kind) {
    case FormatKind::CURRENCY:
      return ValueKind::CURRENCY;
    case FormatKind::PERCENT:
      return ValueKind::PERCENT;
    case FormatKind::DATE:
      return ValueKind::DATE;
    case FormatKind::DATETIME:
      return ValueKind::DATETIME;
    case FormatKind::TIME:
      return ValueKind::TIME;
    default:
      return ValueKind::NUMBER;
  }
}

// The time decides the kind, not the cell's format: serial 45678.5 under a date format is noon on
// 2025-01-21 and becomes DATETIME.
Value datetime_value(const base::DateTime& dt) {
  return Value(dt, is_midnight(dt.time) ? ValueKind::DATE : ValueKind::DATETIME);
}

}  // namespace

std::string text_form(const CellValue& value) {
  return std::visit(TextForm{}, value);
}

Value to_value(const CellValue& value, std::optional<FormatKind> kind, bool error) {
  // Tested first, so that an error with empty text stays ERROR instead of falling into EMPTY
  // below.
  if (error) return Value(text_form(value), ValueKind::ERROR);
  if (std::holds_alternative<std::monostate>(value))
    return Value(std::monostate{}, ValueKind::EMPTY);
  if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) {
    return Value(std::monostate{}, ValueKind::EMPTY);
  }
  if (const bool* b = std::get_if<bool>(&value)) return Value(*b, ValueKind::BOOLEAN);
  if (const auto* dt = std::get_if<base::DateTime>(&value)) return datetime_value(*dt);
  if (const auto* dt = std::get_if<OffsetDateTime>(&value)) return datetime_value(dt->value);
  if (const auto* d = std::get_if<base::Date>(&value)) return Value(*d, ValueKind::DATE);
  if (const auto* t = std::get_if<base::Time>(&value)) return Value(*t, ValueKind::TIME);
  // Only the two number types consult `kind`; the other types carry their own meaning.
  if (const auto* n = std::get_if<std::int64_t>(&value)) return Value(*n, number_kind(kind));
  if (const double* x = std::get_if<double>(&value)) return Value(*x, number_kind(kind));
  return Value(text_form(value), ValueKind::UNKNOWN_TEXT);
}

double datetime_to_serial(const base::DateTime& value, bool date1904) {
  base::Duration delta = base::difference(value, date1904 ? EPOCH_1904 : EPOCH_1900);
  double serial = base::total_seconds(delta) / 86400.0;
  // 1900-01-01 lies 2 days after the epoch and becomes serial 1; 1900-02-28 lies 60 days after it
  // and becomes 59. 1900-03-01 is 61 and stays so, which leaves the gap at 60.
  if (!date1904 && serial < 61) serial -= 1;
  return serial;
}

std::optional<base::DateTime> serial_to_datetime(double serial, bool date1904) {
  if (!std::isfinite(serial)) return std::nullopt;
  double days = serial;
  // Undoes the shift of datetime_to_serial: 59 becomes 60 days, 1900-02-28. Serial 60 becomes 61
  // days and so converts back as 61, the one range that does not round-trip.
  if (!date1904 && serial < 61) days += 1;
  auto delta = base::duration_from_days(days);
  if (!delta) return std::nullopt;
  return base::add(date1904 ? EPOCH_1904 : EPOCH_1900, *delta);
}

std::pair<CellValue, xlsx::FormatKind> to_python(const xlsx::RawCell& cell,
                                                 const xlsx::Styles& styles, bool date1904) {
  const FormatKind kind = styles.kind(cell.style);
  if (!cell.value) return {std::monostate{}, kind};
  const std::string& text = *cell.value;
  switch (cell.type) {
    case CellType::SHARED_STRING:
    case CellType::INLINE_STRING:
    case CellType::FORMULA_STRING:
      // A string in a General cell is reported as TEXT; a more specific format kind is kept.
      return {text, kind == FormatKind::GENERAL ? FormatKind::TEXT : kind};
    case CellType::BOOLEAN:
      // Only these three spellings are true; other text gives false, not an error.
      return {text == "1" || text == "true" || text == "TRUE", kind};
    case CellType::ERROR:
      return {text, kind};
    case CellType::DATE_ISO: {
      auto iso = detail::read_iso(text);
      if (!iso) return {text, kind};
      if (const auto* plain = std::get_if<base::DateTime>(&*iso)) {
        // The cell type outranks its number format here: the kind is DATETIME whatever the style
        // says.
        return {*plain, FormatKind::DATETIME};
      }
      return {std::get<OffsetDateTime>(*iso), FormatKind::DATETIME};
    }
    case CellType::NUMBER:
      break;
  }
  auto number = detail::read_number(text);
  if (!number) return {text, kind};
  const double x = *number;
  if (kind == FormatKind::DATE || kind == FormatKind::DATETIME) {
    if (auto dt = serial_to_datetime(x, date1904)) {
      // Serial 45678 under DATE narrows to the date 2025-01-21. With a time part, or under
      // DATETIME, the full date-time is kept.
      if (kind == FormatKind::DATE && is_midnight(dt->time)) return {dt->date, kind};
      return {*dt, kind};
    }
    return {plain_number(x), kind};
  }
  // Only a fraction of one day is a time of day; 1.5 under a time format stays the number 1.5, and
  // NaN fails both comparisons.
  if (kind == FormatKind::TIME && x >= 0 && x < 1) {
    auto d = base::duration_from_days(x);
    if (d) {
      if (d->days >= 1) return {base::Time{}, kind};  // rounds to a whole day
      // 0.5 is 43200 seconds: 43200 / 3600 is hour 12, and both remainders are 0.
      return {base::Time{d->seconds / 3600, d->seconds / 60 % 60, d->seconds % 60, d->microseconds},
              kind};
    }
  }
  return {plain_number(x), kind};
}

std::string display(const CellValue& value) {
  return std::visit(Display{}, value);
}

namespace detail {

std::optional<std::variant<base::DateTime, OffsetDateTime>> read_iso(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  // Each bounds test stands before its text[pos++], and || stops at the first failure, so nothing
  // is read past the end.
  if (!digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  auto date = base::make_date(year, month, day);
  if (!date) return std::nullopt;
  if (pos == text.size()) return base::DateTime{*date, {}};

  // One separator character of any kind (a UTF-8 sequence counts as one).
  std::size_t step = base::decode_utf8_at(text, pos).length;
  // Moves at least one byte, even if the decoder reports a length of 0. A separator with nothing
  // after it then fails at the hour.
  pos += step == 0 ? 1 : step;
  int hour = 0, minute = 0, second = 0, micro = 0;
  if (!digits(text, pos, 2, hour)) return std::nullopt;
  // The nesting lets seconds appear only after minutes and a fraction only after seconds; parts
  // left out stay 0, so "T12" is 12:00:00.
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!digits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        // The first fraction digit is worth 100000 microseconds: ".5" gives 500000. After six
        // digits the scale is 0 and further digits are skipped, so ".1234567" gives 123456.
        int scale = 100000;
        while (pos < text.size() && is_digit(text[pos])) {
          if (scale > 0) {
            micro += (text[pos] - '0') * scale;
            scale /= 10;
          }
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
  }
  auto time = base::make_time(hour, minute, second, micro);
  if (!time) return std::nullopt;
  base::DateTime local{*date, *time};
  if (pos == text.size()) return local;
  if (text[pos] == 'Z' && pos + 1 == text.size()) return OffsetDateTime{local, 0};
  if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(text, pos, 2, oh) || pos >= text.size() || text[pos++] != ':' ||
        !digits(text, pos, 2, om) || pos != text.size()) {
      return std::nullopt;
    }
    // A UTC offset is strictly less than a day.
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" gives -90.
    return OffsetDateTime{local, sign * (oh * 60 + om)};
  }
  return std::nullopt;
}

std::optional<double> read_number(std::string_view text) {
  // Plain decimals are answered here; the scan below handles the rest and lets parse_float see
  // only text it has accepted to the last character.
  if (const std::optional<double> plain = base::parse_plain_decimal(text)) return plain;
  std::string_view t = base::strip(text);
  std::size_t pos = 0;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
  std::string_view body = t.substr(pos);
  std::string lower;
  for (char c : body) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  // The sign is left out of the comparison but is still in `t`, so "-INF" keeps it.
  if (lower == "inf" || lower == "infinity" || lower == "nan") return base::parse_float(t);
  std::size_t int_digits = 0, frac_digits = 0;
  while (pos < t.size() && is_digit(t[pos])) ++pos, ++int_digits;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    while (pos < t.size() && is_digit(t[pos])) ++pos, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    ++pos;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
    std::size_t exp_digits = 0;
    while (pos < t.size() && is_digit(t[pos])) ++pos, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  return base::parse_float(t);
}

// False means only "not told here": "+5" and "1e5" are finite too, but need read_number. 300
// digits stay below 1e300, well inside the range of a double.
bool plainly_finite(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t digits_from = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::size_t whole = i - digits_from;
  if (whole == 0 || whole > 300) return false;
  if (i == text.size()) return true;
  // The increment steps over the point, so "5." ends here as false.
  if (text[i] != '.' || ++i == text.size()) return false;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i == text.size();
}

}  // namespace detail

}  // namespace morva::core::formats::sheets
