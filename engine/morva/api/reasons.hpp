// The reason texts the HTTP layer raises with.
#pragma once

namespace morva::api::reasons {

// A request body over its route's cap, or a JSON body that is not JSON, not
// an object where one is required, or nested too deep (the caller's code).
inline constexpr const char* TOO_LARGE = "too_large";
inline constexpr const char* NOT_JSON = "not_json";
inline constexpr const char* NOT_OBJECT = "not_object";
inline constexpr const char* TOO_DEEP = "too_deep";
// INTERNAL: the random source failed (a token, a session id); no socket or
// no free port for the server; the standard input that the parent's watch
// needs is missing.
inline constexpr const char* NO_RANDOM = "no_random";
inline constexpr const char* NO_SOCKET = "no_socket";
inline constexpr const char* NO_FREE_PORT = "no_free_port";
inline constexpr const char* NO_STDIN = "no_stdin";

}  // namespace morva::api::reasons
