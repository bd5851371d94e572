// The reasons (the "reason" param) of the engine errors the workbook writer
// raises itself; the package and tokenizer reasons it shares are in
// ../reasons.hpp.
#pragma once

namespace morva::core::formats::sheets::xlsx::reason {

// INTERNAL: a fake that no cell can hold.
inline constexpr const char* BOOL_FAKE = "bool_fake";
inline constexpr const char* UNSUPPORTED_FAKE = "unsupported_fake";
inline constexpr const char* BAD_FAKE = "bad_fake";

}  // namespace morva::core::formats::sheets::xlsx::reason
