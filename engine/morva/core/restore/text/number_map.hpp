// The map of a number table: a key's counterpart, or none once the key is
// ambiguous. A big number zone gives a million keys per direction, held side
// by side in a flat map. -0.0 and 0.0 are one key, as they compare equal and
// hash alike.
#pragma once

#include <cstdint>
#include <optional>

#include "morva/base/flat_map.hpp"
#include "morva/base/number_hash.hpp"

namespace morva::core::restore::text {

struct NumberKeyHash {
  std::uint64_t operator()(double key) const { return base::number_hash(key); }
};

using NumberMap = base::FlatMap<double, std::optional<double>, double, NumberKeyHash>;

}  // namespace morva::core::restore::text
