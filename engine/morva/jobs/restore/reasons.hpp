// The reasons (the "reason" param) of the errors the Key and restore drivers
// raise themselves; everything else they meet passes through unchanged.
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::restore::run::reason {

// INTERNAL: a Key of several files asked for with per-file lists that do not
// pair up (a fault of the calling code).
inline constexpr const char* KEY_PLAN = "key_plan";
// INTERNAL: an adapter's restore returned no counts (a fault of the adapter).
inline constexpr const char* NO_RESTORE_COUNTS = "no_restore_counts";
// INTERNAL: kept pairs handed a list of originals they were not made from.
inline constexpr const char* KEPT_ORDER = "kept_order";

}  // namespace morva::core::restore::run::reason
