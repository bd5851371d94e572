// The reasons (the "reason" param) of the engine errors the byte-I/O layer
// raises through raise_error (errors.hpp), so that every source, sink and
// decorator reports the same codes with the same reasons. A file that cannot
// be opened for reading has no reason: E_FILE_LOCKED when permission is
// refused, E_FILE_NOT_FOUND otherwise (no params: the path is user data).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::io {
namespace reason {

// The output path exists already; a sink never writes over a file
// (WRITE_FAILED).
inline constexpr const char* OUTPUT_EXISTS = "output_exists";
// The default reason of a file sink's write failures (WRITE_FAILED).
inline constexpr const char* SHEET_WRITE = "sheet_write";
// The system's secure random source failed while naming a file (INTERNAL).
inline constexpr const char* RANDOM_FAILED = "random_failed";
// An input file could not be read at some offset (FILE_CORRUPT).
inline constexpr const char* READ_FAILED = "read_failed";
// Misuse of the layer by engine code (INTERNAL).
inline constexpr const char* READ_AHEAD_SIZE = "read_ahead_size";
inline constexpr const char* WRITE_AFTER_CLOSE = "write_after_close";
inline constexpr const char* PATCH_PAST_END = "patch_past_end";

}  // namespace reason
}  // namespace morva::core::io
