// The reasons of the engine errors the residual scan raises itself. The scans
// otherwise let the package reader's and the chunk reader's errors through.
#pragma once

namespace morva::core::formats::sheets::xlsx::reason {

// A pattern engine gave up on its backtracking or memory limits: a scan must
// not read that as "no match" (an item would go uncounted).
inline constexpr const char* REGEX_LIMIT = "regex_limit";

}  // namespace morva::core::formats::sheets::xlsx::reason
