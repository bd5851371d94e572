#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"

#include <cmath>
#include <limits>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// Integers of this magnitude and above are kept as doubles: past it a double
// is no longer an exact integer of int64's range.
constexpr double kInt64Limit = 9223372036854775808.0;

std::string date_cell(const CellToken& token, const base::DateTime& dt, bool date1904) {
  if (token.type() == CellType::DATE_ISO) return token.with_iso_date(base::isoformat(dt, 'T'));
  return token.with_number(number_text(round_serial(datetime_to_serial(dt, date1904))));
}

}  // namespace

std::string number_text(bool value) {
  return value ? "1" : "0";
}

std::string number_text(std::int64_t value) {
  return std::to_string(value);
}

std::string number_text(double value) {
  if (!std::isfinite(value)) raise_error(ErrorCode::INTERNAL, reason::BAD_FAKE);
  std::string text = base::repr_float(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string number_text(const CellNumber& value) {
  return std::visit([](auto x) { return number_text(x); }, value);
}

CellNumber round_serial(double serial) {
  double rounded = base::round_half_even(serial, 10).value_or(serial);
  if (std::isfinite(rounded) && std::trunc(rounded) == rounded &&
      std::fabs(rounded) < kInt64Limit) {
    return static_cast<std::int64_t>(rounded);
  }
  return rounded;
}

std::string rewrite_cell(const CellToken& token, const Raw& raw, SharedStringBook& book,
                         bool date1904, std::int64_t* shared_index) {
  if (const auto* text = std::get_if<std::string>(&raw)) {
    if (token.type() == CellType::INLINE_STRING || !book.present()) {
      return token.with_inline_string(*text);
    }
    if (!shared_index) return token.with_shared_string(book.add(*text));
    if (*shared_index < 0) *shared_index = book.assign(*text);
    book.add_refs(1);
    return token.with_shared_string(*shared_index);
  }
  if (std::holds_alternative<bool>(raw)) raise_error(ErrorCode::INTERNAL, reason::BOOL_FAKE);
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return token.with_number(number_text(*n));
  if (const auto* x = std::get_if<double>(&raw)) return token.with_number(number_text(*x));
  if (const auto* dt = std::get_if<base::DateTime>(&raw)) return date_cell(token, *dt, date1904);
  if (const auto* d = std::get_if<base::Date>(&raw)) {
    return date_cell(token, base::DateTime{*d, {}}, date1904);
  }
  raise_error(ErrorCode::INTERNAL, reason::UNSUPPORTED_FAKE);
}

}  // namespace morva::core::formats::sheets::xlsx
