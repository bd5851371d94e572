/*
 * Turns one raw value into the text that stands for it inside a sentence or text cell. display
 * picks a branch by the value's exact type at compile time, so a boolean is not taken for an
 * integer, and sends floats through display_float, which separates whole numbers from the rest.
 * Nothing is kept between calls.
 */
#include "morva/core/restore/mapping/display.hpp"

#include <cmath>
#include <string>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"

namespace morva::core::restore {

namespace {

std::string display_float(double value) {
  // The finite check matters for infinity, which equals its own truncation and would otherwise be
  // formatted as a whole number.
  if (std::isfinite(value) && value == std::trunc(value)) {
    // Whole floats read as the integer they hold, exactly, however large;
    // negative zero is plain zero.
    if (value == 0.0) return "0";
    return base::format_fixed(value, 0);
  }
  return base::repr_float(value);
}

}  // namespace

std::string display(const Raw& original) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return display_float(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, base::Date>) {
          return base::isoformat(v);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          // One microsecond past midnight already differs from Time{} and gets the full form.
          if (v.time == base::Time{}) return base::isoformat(v.date);
          return base::isoformat(v, 'T');
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return base::isoformat(v);
        } else {
          return std::string();
        }
      },
      original);
}

}  // namespace morva::core::restore
