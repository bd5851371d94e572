// Failures of the delimited-text package. Every error it raises is a
// MorvaError made by fail(), with one of the reasons below; nothing else
// leaves the package on purpose (a failure of a caller's own byte source,
// sink, zone lookup or replacement source passes through as it came, unless
// a function says otherwise).
#pragma once

#include <string_view>

#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::csv {

namespace reason {

// FILE_CORRUPT: the file has no bytes at all.
inline constexpr std::string_view EMPTY_FILE = "empty_file";
// FILE_CORRUPT: bytes the dialect's encoding cannot decode.
inline constexpr std::string_view BAD_ENCODING = "bad_encoding";
// FILE_CORRUPT: a field, or a record, over its size limit.
inline constexpr std::string_view BAD_CSV = "bad_csv";
// WRITE_FAILED: the anonymised copy could not be written, or its input
// could not be opened or read while it was being written.
inline constexpr std::string_view CSV_WRITE = "csv_write";
// INTERNAL: a dialect names an encoding the engine does not carry.
inline constexpr std::string_view UNKNOWN_ENCODING = "csv_encoding";
// INTERNAL: a text to be written did not encode, although every text the
// writer writes was decoded with the same codec or made encodable first.
inline constexpr std::string_view CSV_ENCODE = "csv_encode";

}  // namespace reason

// Raises MorvaError(code) with the given reason as its only param.
[[noreturn]] inline void fail(ErrorCode code, std::string_view why) {
  throw MorvaError(code, {{"reason", why}});
}

}  // namespace morva::core::formats::sheets::csv
