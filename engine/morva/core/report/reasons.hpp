// The reasons (the "reason" param) of the engine errors this package raises
// through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::report::reason {

// The shipped report catalogs (INTERNAL): a fault of the installation.
inline constexpr const char* REPORT_CATALOG_MISSING = "report_catalog_missing";
inline constexpr const char* REPORT_CATALOG_NOT_JSON = "report_catalog_not_json";
inline constexpr const char* BAD_REPORT_CATALOG = "bad_report_catalog";
// A catalog text names a placeholder the page does not pass, or holds a brace
// that opens or closes nothing (INTERNAL).
inline constexpr const char* UNKNOWN_PLACEHOLDER = "unknown_placeholder";
inline constexpr const char* BAD_PLACEHOLDER = "bad_placeholder";
// A cleanup request names a code no job can clean (INVALID_PLAN).
inline constexpr const char* UNKNOWN_CLEANUP = "unknown_cleanup";
// A copy could not be put in place (WRITE_FAILED).
inline constexpr const char* COMMIT = "commit";

}  // namespace morva::core::report::reason
