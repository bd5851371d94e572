// The reasons (the "reason" param) of the engine errors this package
// raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::formats::reason {

// Faults of the calling code (INTERNAL; "family" names a family).
inline constexpr const char* WRONG_FAMILY = "wrong_family";
inline constexpr const char* NULL_ADAPTER = "null_adapter";
inline constexpr const char* DUPLICATE_ADAPTER = "duplicate_adapter";

}  // namespace morva::core::formats::reason
