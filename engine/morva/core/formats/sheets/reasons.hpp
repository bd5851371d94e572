// The reasons (the "reason" param) of the engine errors this package (its csv
// and xls parts included) raises through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets {
namespace reason {

// Opening a file (a delimited text file too): FILE_CORRUPT for no bytes at all.
inline constexpr const char* EMPTY_FILE = "empty_file";
inline constexpr const char* STRICT_OOXML = "strict_ooxml";
inline constexpr const char* DECRYPTION_FAILED = "decryption_failed";
inline constexpr const char* DECRYPTED_NOT_SPREADSHEET = "decrypted_not_spreadsheet";
inline constexpr const char* MEMBER_TOO_LARGE = "member_too_large";
// A legacy workbook.
inline constexpr const char* BAD_XLS = "bad_xls";
// The open file (INTERNAL): a reader asked for after close(), and the
// workbook structure of a file that is no workbook package.
inline constexpr const char* FILE_CLOSED = "file_closed";
inline constexpr const char* NO_WORKBOOK_STRUCTURE = "no_workbook_structure";
inline constexpr const char* OLD_XLS = "old_xls";
// Delimited text (csv/). A failure of a caller's own byte source, sink, zone
// lookup or replacement source passes through the readers and the writer as it
// came, unless a function says otherwise.
// FILE_CORRUPT: bytes the dialect's encoding cannot decode.
inline constexpr const char* BAD_ENCODING = "bad_encoding";
// FILE_CORRUPT: a field, or a record, over its size limit.
inline constexpr const char* BAD_CSV = "bad_csv";
// WRITE_FAILED: the anonymised copy could not be written, or its input could
// not be opened or read while it was being written.
inline constexpr const char* CSV_WRITE = "csv_write";
// INTERNAL: a dialect names an encoding the engine does not carry.
inline constexpr const char* UNKNOWN_ENCODING = "csv_encoding";
// INTERNAL: a text to be written did not encode, although every text the
// writer writes was decoded with the same codec or made encodable first.
inline constexpr const char* CSV_ENCODE = "csv_encode";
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
// The page index's blocks of rows: zlib refused to compress one, or one did
// not inflate to its own length (INTERNAL).
inline constexpr const char* PAGE_BLOCK_COMPRESS = "page_block_compress";
inline constexpr const char* PAGE_BLOCK_INFLATE = "page_block_inflate";

}  // namespace reason

}  // namespace morva::core::formats::sheets
