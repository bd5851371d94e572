#include "morva/core/restore/mapping/rounded_numbers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "morva/base/numbers.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::restore {

namespace {

constexpr int kKeptDigits = 15;

// The number written with 15 significant digits, overwritten when let go:
// a fake is no original, but it leads to one.
struct Written {
  std::string text;
  explicit Written(double x) : text(base::format_general(x, kKeptDigits)) {}
  ~Written() { base::cleanse_capacity(text); }
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
};

}  // namespace

bool needs_more_digits(double x) {
  if (!std::isfinite(x) || x == 0.0) return false;
  const Written written(x);
  const std::optional<double> back = base::parse_float(written.text);
  return back && *back != x;
}

bool rounds_to(double fake, double written) {
  const double size = std::fabs(fake);
  if (!std::isfinite(size) || size == 0.0 || !std::isfinite(written)) return false;
  // The decimal exponent of the leading digit, mended where log10 lands a
  // hair off a power of ten.
  int exponent = static_cast<int>(std::floor(std::log10(size)));
  if (std::pow(10.0, exponent) > size) --exponent;
  if (std::pow(10.0, exponent + 1) <= size) ++exponent;
  const double half_unit = 0.5 * std::pow(10.0, exponent - (kKeptDigits - 1));
  // One unit in the last place for the binary forms of a tie and of the
  // written decimal, no more: a 15th digit spans only about 17 of them.
  const double larger = std::max(size, std::fabs(written));
  const double slack = std::nextafter(larger, INFINITY) - larger;
  return std::fabs(written - fake) <= half_unit + slack;
}

double rounding_reach(double x) {
  return std::fabs(x) * 6e-15;
}

std::uint64_t rounding_bucket(double x) {
  return std::bit_cast<std::uint64_t>(x) >> 7;
}

}  // namespace morva::core::restore
