// Numbers in fakes: numbers written as text kept in their own layout
// ('1.234,50 €', '(1.234,00)', '12,5 %'), the decimals a stored number shows,
// rounding a fake to them, the random scale factor, and the finiteness test.
//
// Pure functions; the digit-run pattern is compiled once and shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "morva/core/fake/drbg.hpp"

namespace morva::core::fake {

// A number as the engine fakes it: an exact integer or a double.
using Number = std::variant<std::int64_t, double>;

inline constexpr std::pair<double, double> FACTOR_RANGES[] = {{0.35, 0.85}, {1.15, 2.5}};
inline constexpr int MAX_DECIMALS = 10;

// How a number was written. Holds user text (prefix and suffix): never printed.
struct NumberLayout {
  std::string prefix;
  std::string suffix;
  std::string decimal_mark;  // one character, always set
  std::string group_mark;    // one character or empty
  int decimals = 0;
  bool parens = false;
  bool percent = false;
  friend bool operator==(const NumberLayout&, const NumberLayout&) = default;
};

// The layout of the first digit run of `text`, or nothing when the text holds
// no decimal digit. `decimal_hint` is the mark the source declares ("." or ",").
std::optional<NumberLayout> number_layout(std::string_view text,
                                          std::optional<std::string_view> decimal_hint = {});

// The number the text holds under the layout (a fraction for percent layouts),
// or nothing when its run does not read as a number.
std::optional<double> layout_value(std::string_view text, const NumberLayout& layout);

// `value` (finite; a fraction for percent layouts) written under the layout.
std::string render_number(const NumberLayout& layout, const Number& value);

// Decimals a stored number shows, floating-point noise ignored: 0..10.
int decimals_of(const Number& x);

// Half-even rounding of the exact binary value to `decimals` (negative rounds
// to tens, hundreds…); an integer when `integral`, when decimals is 0, or
// when x is an integer. Results beyond int64 stay doubles without fraction.
Number round_to(const Number& x, int decimals, bool integral = false);

// One uniform draw over the factor ranges, clipped to [minimum, cap]; when
// no range is left, a draw over the first range unclipped.
double draw_factor(Drbg& rng, std::optional<double> cap = std::nullopt, double minimum = 0.0);
// The factor draw_factor gives when the generator's float draw is `u`.
double factor_at(double u, std::optional<double> cap = std::nullopt, double minimum = 0.0);

bool is_finite(const Number& x);

}  // namespace morva::core::fake
