// The reasons (the "reason" param) of the engine errors this package (errors, model, profile,
// progress, and every enumeration's wire form) raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::reason {

// Targets (INVALID_PLAN; "target" names the target once its id is valid).
inline constexpr const char* BAD_TARGET_ID = "bad_target_id";
inline constexpr const char* BAD_FAMILY = "bad_family";
inline constexpr const char* NO_LOCATORS = "no_locators";
inline constexpr const char* FAMILY_MISMATCH = "family_mismatch";
// Zone profiles (INVALID_PLAN; "target" names the zone once its id is known).
inline constexpr const char* PROFILE_NOT_OBJECT = "profile_not_object";
inline constexpr const char* PROFILE_VERSION = "profile_version";
inline constexpr const char* NO_ZONES = "no_zones";
inline constexpr const char* BAD_ID = "bad_id";
inline constexpr const char* BAD_NAME = "bad_name";
inline constexpr const char* BAD_DATE = "bad_date";
inline constexpr const char* ZONE_NOT_OBJECT = "zone_not_object";
inline constexpr const char* BAD_ZONE_ID = "bad_zone_id";
inline constexpr const char* BAD_SHEET = "bad_sheet";
inline constexpr const char* BAD_HEADER_ROW = "bad_header_row";
inline constexpr const char* BAD_STRATEGY = "bad_strategy";
inline constexpr const char* BAD_OPTIONS = "bad_options";
inline constexpr const char* BAD_SELECTOR = "bad_selector";
inline constexpr const char* BAD_SELECTOR_KIND = "bad_selector_kind";
inline constexpr const char* BAD_HEADERS = "bad_headers";
inline constexpr const char* BAD_TABLE = "bad_table";
inline constexpr const char* BAD_COLUMNS = "bad_columns";
inline constexpr const char* BAD_RANGE = "bad_range";
// Faults of the calling code or of the system (INTERNAL).
inline constexpr const char* UNSAFE_PARAM = "unsafe_param";
inline constexpr const char* BAD_ERROR_DICT = "bad_error_dict";
// A wire text that names no enumerator (see enum_text.hpp).
inline constexpr const char* BAD_ENUM_TEXT = "bad_enum_text";
inline constexpr const char* FLAG_CREATE_FAILED = "flag_create_failed";
inline constexpr const char* BAD_FLAG_FD = "bad_flag_fd";

}  // namespace morva::core::reason
