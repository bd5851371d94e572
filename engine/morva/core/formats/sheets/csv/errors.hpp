// Failures of the delimited-text package. Every error it raises is a
// MorvaError made by fail(), with one of the reasons below; nothing else
// leaves the package on purpose (a failure of a caller's own byte source,
// sink, zone lookup or replacement source passes through as it came, unless
// a function says otherwise).
#pragma once

#include <string_view>
#include <system_error>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::csv {

namespace reason {

// FILE_CORRUPT: the file has no bytes at all.
inline constexpr std::string_view EMPTY_FILE = "empty_file";
// FILE_CORRUPT: bytes the dialect's encoding cannot decode.
inline constexpr std::string_view BAD_ENCODING = "bad_encoding";
// FILE_CORRUPT: a field, or a record, over its size limit.
inline constexpr std::string_view BAD_CSV = "bad_csv";
// FILE_NOT_FOUND, or FILE_LOCKED when permission is refused: the input
// file cannot be opened.
inline constexpr std::string_view CSV_OPEN = "csv_open";
// FILE_NOT_FOUND, or FILE_LOCKED when permission is refused: the operating
// system failed a read of the input part-way.
inline constexpr std::string_view CSV_READ = "csv_read";
// WRITE_FAILED: the anonymised copy could not be written, or its input
// could not be opened or read while it was being written.
inline constexpr std::string_view CSV_WRITE = "csv_write";
// INTERNAL: a dialect names an encoding the engine does not carry.
inline constexpr std::string_view UNKNOWN_ENCODING = "csv_encoding";
// INTERNAL: a text to be written did not encode, although every text the
// writer writes was decoded with the same codec or made encodable first.
inline constexpr std::string_view CSV_ENCODE = "csv_encode";

}  // namespace reason

// The code of an operating-system failure on the input: FILE_LOCKED when
// permission is refused, FILE_NOT_FOUND for any other cause (as opening a
// spreadsheet reports it).
inline ErrorCode input_error_code(const std::error_code& ec) {
  const bool permission =
      ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  return permission ? ErrorCode::FILE_LOCKED : ErrorCode::FILE_NOT_FOUND;
}

// Raises MorvaError(code) with the given reason as its only param.
[[noreturn]] inline void fail(ErrorCode code, std::string_view why) {
  throw MorvaError(code, {{"reason", why}});
}

}  // namespace morva::core::formats::sheets::csv
