// The reason texts the HTTP layer raises with.
#pragma once

namespace morva::api::reasons {

inline constexpr const char* TOO_LARGE = "too_large";
inline constexpr const char* NOT_JSON = "not_json";
inline constexpr const char* NOT_OBJECT = "not_object";

}  // namespace morva::api::reasons
