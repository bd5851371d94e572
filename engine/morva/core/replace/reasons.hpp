// The reasons (the "reason" param) of the engine errors this package raises
// through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::replace {
namespace reason {

// A target's plan and options (INVALID_PLAN; "target" names the target).
inline constexpr const char* DUPLICATE_TARGET = "duplicate_target";
inline constexpr const char* SCALE_GROUP_MISMATCH = "scale_group_mismatch";
inline constexpr const char* UNKNOWN_OPTION = "unknown_option";
inline constexpr const char* UNKNOWN_STRATEGY = "unknown_strategy";
inline constexpr const char* BAD_NOISE_PCT = "bad_noise_pct";
inline constexpr const char* BAD_LOCALE = "bad_locale";
inline constexpr const char* BAD_KEEP_WEEKDAY = "bad_keep_weekday";
inline constexpr const char* BAD_NORMALIZE = "bad_normalize";
inline constexpr const char* BAD_SCALE_GROUP = "bad_scale_group";
inline constexpr const char* BAD_NUMBERS = "bad_numbers";
inline constexpr const char* BAD_DATES = "bad_dates";
inline constexpr const char* BAD_TEXT = "bad_text";
inline constexpr const char* BAD_SCALE_SCOPE = "bad_scale_scope";
// Faults of the calling code or of a library (INTERNAL).
inline constexpr const char* UNKNOWN_TARGET = "unknown_target";
inline constexpr const char* OBSERVE_AFTER_PREPARE = "observe_after_prepare";
inline constexpr const char* NOT_PREPARED = "not_prepared";
inline constexpr const char* SESSION_AFTER_PREPARE = "session_after_prepare";
inline constexpr const char* CODE_SPACE_EXHAUSTED = "code_space_exhausted";
inline constexpr const char* FAKE_SPACE_EXHAUSTED = "fake_space_exhausted";
inline constexpr const char* LEAK_INDEX_FULL = "leak_index_full";
inline constexpr const char* RANDOM_FAILED = "random_failed";
inline constexpr const char* SHORT_SECRET = "short_secret";
inline constexpr const char* LONG_CASE_FOLDING = "long_case_folding";

}  // namespace reason

}  // namespace morva::core::replace
