// The reasons (the "reason" param) of the engine errors this package raises,
// and its raise_error that adds the "part" param: always the folder of the
// part it names (see safe_part_kind), never the part's own name.
#pragma once

#include <string_view>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace reason {

// The archive.
inline constexpr const char* BAD_ZIP = "bad_zip";
inline constexpr const char* SUSPICIOUS_COMPRESSION = "suspicious_compression";
// A part of the package.
inline constexpr const char* MISSING_PART = "missing_part";
inline constexpr const char* BAD_PART = "bad_part";
inline constexpr const char* BAD_XML = "bad_xml";
inline constexpr const char* DTD_NOT_ALLOWED = "dtd_not_allowed";
// The workbook structure.
inline constexpr const char* MISSING_WORKBOOK = "missing_workbook";
inline constexpr const char* MISSING_SHEET_PART = "missing_sheet_part";
// Worksheet cells and attributes.
inline constexpr const char* BAD_COLS = "bad_cols";
inline constexpr const char* BAD_ROW = "bad_row";
inline constexpr const char* BAD_CELL_REF = "bad_cell_ref";
inline constexpr const char* CELL_OUT_OF_RANGE = "cell_out_of_range";
inline constexpr const char* BAD_CELL_TYPE = "bad_cell_type";
inline constexpr const char* BAD_CELL_STYLE = "bad_cell_style";
inline constexpr const char* BAD_SHARED_STRING_INDEX = "bad_shared_string_index";
inline constexpr const char* BAD_INTEGER = "bad_integer";
// Faults of the calling code (INTERNAL).
inline constexpr const char* NOT_A_MEMBER = "not_a_member";
inline constexpr const char* PART_TOO_LARGE_FOR_READ = "part_too_large_for_read";
inline constexpr const char* COLUMN_ARRAYS_DIFFER = "column_arrays_differ";

}  // namespace reason

// Throws MorvaError(code) with `reason` and the "part" param of the folder of
// `part`; core::raise_error (errors.hpp) raises the errors without a part.
[[noreturn]] void raise_error(ErrorCode code, const char* reason, std::string_view part);

}  // namespace morva::core::formats::sheets::xlsx
