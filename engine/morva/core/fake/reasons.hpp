// The reasons (the "reason" param) of the engine errors this package
// raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::fake::reason {

// The packaged fake data (INTERNAL; "member" names a missing or malformed member).
inline constexpr const char* FAKE_DATA_MISSING = "fake_data_missing";
inline constexpr const char* FAKE_DATA_BOM = "fake_data_bom";
inline constexpr const char* FAKE_DATA_NOT_JSON = "fake_data_not_json";
inline constexpr const char* FAKE_DATA_MISSING_MEMBER = "fake_data_missing_member";
inline constexpr const char* FAKE_DATA_NOT_A_LIST = "fake_data_not_a_list";
inline constexpr const char* FAKE_DATA_NOT_A_TEXT = "fake_data_not_a_text";
inline constexpr const char* LOCALE_DATA_BAD = "locale_data_bad";
inline constexpr const char* WORD_LIST_BAD = "word_list_bad";
// Faults of the calling code or of the crypto library (INTERNAL).
inline constexpr const char* CRYPTO = "crypto";
inline constexpr const char* EMPTY_RANGE = "empty_range";
inline constexpr const char* EMPTY_CHOICE = "empty_choice";
inline constexpr const char* DATE_SHIFT_OUT_OF_RANGE = "date_shift_out_of_range";
inline constexpr const char* UNKNOWN_LANGUAGE = "unknown_language";

}  // namespace morva::core::fake::reason
