// The reasons (the "reason" param) of the engine errors this package
// raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::detect::reason {

// The shared word lists (INTERNAL; "list" names the list).
inline constexpr const char* WORD_LIST_MISSING = "word_list_missing";
inline constexpr const char* WORD_LIST_UNREADABLE = "word_list_unreadable";
inline constexpr const char* WORD_LIST_NOT_UTF8 = "word_list_not_utf8";
inline constexpr const char* WORD_LIST_BOM = "word_list_bom";
// Faults of the calling code (INTERNAL).
inline constexpr const char* NOT_ALPHANUMERIC = "not_alphanumeric";
inline constexpr const char* NOT_DIGIT = "not_digit";

}  // namespace morva::core::detect::reason
