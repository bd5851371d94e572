// The reason texts the HTTP layer raises with.
#pragma once

namespace morva::api::reasons {

inline constexpr const char* TOO_LARGE = "too_large";
inline constexpr const char* NOT_JSON = "not_json";
inline constexpr const char* NOT_OBJECT = "not_object";
inline constexpr const char* TOO_DEEP = "too_deep";

}  // namespace morva::api::reasons
