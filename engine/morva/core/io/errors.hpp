// The failures of the byte-I/O layer, raised in one place so that every
// source, sink and decorator reports the same codes with the same reasons.
#pragma once

#include <string_view>

#include "morva/core/errors.hpp"

namespace morva::core::io {

namespace reason {
// The output path exists already; a sink never writes over a file.
inline constexpr std::string_view OUTPUT_EXISTS = "output_exists";
// The default reason of a file sink's write failures.
inline constexpr std::string_view SHEET_WRITE = "sheet_write";
// An input file could not be read at some offset.
inline constexpr std::string_view READ_FAILED = "read_failed";
// Misuse of the layer by engine code.
inline constexpr std::string_view READ_AHEAD_SIZE = "read_ahead_size";
inline constexpr std::string_view WRITE_AFTER_CLOSE = "write_after_close";
inline constexpr std::string_view PATCH_PAST_END = "patch_past_end";
}  // namespace reason

// Throws MorvaError(code, {"reason": reason}).
[[noreturn]] void raise(ErrorCode code, std::string_view reason);

// The error for a file that cannot be opened for reading: E_FILE_LOCKED when
// permission is refused, E_FILE_NOT_FOUND otherwise (no params: the path is
// user data).
[[noreturn]] void raise_open_failed(int err);

}  // namespace morva::core::io
