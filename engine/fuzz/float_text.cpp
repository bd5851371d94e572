// float() and int() on arbitrary bytes, as cell and field texts reach them.
// Beyond not crashing, every value read must survive the engine's own number
// text: repr reads back to the same double, and fixed formatting and rounding
// accept it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "morva/base/numbers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = morva::base::parse_float(text)) {
    const double x = *value;
    const auto back = morva::base::parse_float(morva::base::repr_float(x));
    if (!back) std::abort();
    if (std::isnan(x) != std::isnan(*back)) std::abort();
    if (!std::isnan(x) && std::memcmp(&x, &*back, sizeof x) != 0) std::abort();
    (void)morva::base::format_fixed(x, static_cast<int>(size % 20), size % 2 == 0);
    (void)morva::base::format_general(x, static_cast<int>(size % 18));
    (void)morva::base::round_half_even(x, static_cast<int>(size % 40) - 20);
    (void)morva::base::round_to_int(x);
  }
  if (const auto n = morva::base::parse_int(text)) {
    const auto back = morva::base::parse_int(morva::base::format_int(*n));
    if (!back || *back != *n) std::abort();
  }
  return 0;
}
