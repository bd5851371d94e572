// The reasons (the "reason" param) of the engine errors this package (its xls
// part included) raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets {
namespace reason {

// Opening a file.
inline constexpr const char* EMPTY_FILE = "empty_file";
inline constexpr const char* STRICT_OOXML = "strict_ooxml";
inline constexpr const char* DECRYPTION_FAILED = "decryption_failed";
inline constexpr const char* DECRYPTED_NOT_SPREADSHEET = "decrypted_not_spreadsheet";
inline constexpr const char* MEMBER_TOO_LARGE = "member_too_large";
// A legacy workbook.
inline constexpr const char* BAD_XLS = "bad_xls";
inline constexpr const char* OLD_XLS = "old_xls";
// Targets and their locators (INVALID_PLAN; "target" names the target).
inline constexpr const char* BAD_TARGETS = "bad_targets";
inline constexpr const char* BAD_CELL_RANGE = "bad_cell_range";
inline constexpr const char* UNKNOWN_SHEET = "unknown_sheet";
inline constexpr const char* UNKNOWN_TABLE = "unknown_table";
inline constexpr const char* BAD_TABLE_COLUMN = "bad_table_column";
inline constexpr const char* BAD_LOCATOR = "bad_locator";
inline constexpr const char* FAMILY_MISMATCH = "family_mismatch";
inline constexpr const char* BAD_TABLE_REF = "bad_table_ref";
// Faults of the calling code or of a library (INTERNAL).
inline constexpr const char* NO_SUCH_SHEET = "no_such_sheet";
inline constexpr const char* NOT_A_SHEET_LOCATOR = "not_a_sheet_locator";
inline constexpr const char* SHA256 = "sha256";

}  // namespace reason

}  // namespace morva::core::formats::sheets
