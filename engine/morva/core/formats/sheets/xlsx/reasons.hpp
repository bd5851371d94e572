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
// Bytes held without a cut past the chunk contract's bound (cells/segments.hpp):
// before the start pattern was seen, and after.
inline constexpr const char* NO_DATA = "no_data";
inline constexpr const char* ELEMENT_TOO_LARGE = "element_too_large";
// The workbook structure.
inline constexpr const char* MISSING_WORKBOOK = "missing_workbook";
inline constexpr const char* MISSING_SHEET_PART = "missing_sheet_part";
// The parts the writer edits: a shared-string table without a (closed) start
// tag or whose entries the writer counts differently from the reader, and a
// workbook part with no place for the calculation properties.
inline constexpr const char* BAD_SHARED_STRINGS = "bad_shared_strings";
inline constexpr const char* SHARED_STRINGS_COUNT = "shared_strings_count";
inline constexpr const char* BAD_WORKBOOK_XML = "bad_workbook_xml";
// Worksheet cells and attributes.
inline constexpr const char* BAD_COLS = "bad_cols";
inline constexpr const char* BAD_ROW = "bad_row";
inline constexpr const char* BAD_CELL_REF = "bad_cell_ref";
inline constexpr const char* CELL_OUT_OF_RANGE = "cell_out_of_range";
inline constexpr const char* BAD_CELL_TYPE = "bad_cell_type";
inline constexpr const char* BAD_CELL_STYLE = "bad_cell_style";
inline constexpr const char* BAD_SHARED_STRING_INDEX = "bad_shared_string_index";
inline constexpr const char* BAD_INTEGER = "bad_integer";
// Cell text that is no UTF-8, or a character reference no text can hold.
inline constexpr const char* BAD_UTF8 = "bad_utf8";
inline constexpr const char* BAD_CHAR_REF = "bad_char_ref";
// Faults of the calling code (INTERNAL).
inline constexpr const char* NOT_A_MEMBER = "not_a_member";
inline constexpr const char* PART_TOO_LARGE_FOR_READ = "part_too_large_for_read";
inline constexpr const char* COLUMN_ARRAYS_DIFFER = "column_arrays_differ";
// A re-encoder given a text its value kind cannot hold (cells/tokens.hpp).
inline constexpr const char* NOT_ASCII = "not_ascii";
inline constexpr const char* NOT_UTF8 = "not_utf8";
// The cell digest: libsodium does not start, or a stored digest is not 16 bytes.
inline constexpr const char* SODIUM_INIT = "sodium_init";
inline constexpr const char* BAD_DIGEST_SIZE = "bad_digest_size";

}  // namespace reason

// Throws MorvaError(code) with `reason` and the "part" param of the folder of
// `part`; core::raise_error (errors.hpp) raises the errors without a part.
[[noreturn]] void raise_error(ErrorCode code, const char* reason, std::string_view part);

}  // namespace morva::core::formats::sheets::xlsx
