// The token guard and the error envelope: which requests need the per-launch
// token and how it is compared, the headers every passed answer carries, the
// one JSON shape of the engine's own error answers, the status of each error
// code, the catch-all answer with its correlation id, and the reader of JSON
// request bodies. Nothing here logs or repeats a header value, a body or an
// exception's text.
//
// Thread safety: everything is immutable after construction or stateless.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "morva/api/http/http.hpp"
#include "morva/core/errors.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::api {

// The largest JSON request body, inclusive.
inline constexpr std::size_t MAX_BODY = 1'048'576;

// The content security policy of answers outside /api that bring none of
// their own.
inline constexpr std::string_view UI_CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The two not-found codes 404, INTERNAL 500, every other code 422.
int status_of(core::ErrorCode code);

// {"error": {"code": ..., "params": {...}}} with that status, params in order.
Response error_response(core::ErrorCode code, int status, const core::Params& params = {});
// The envelope of an engine error with the status of its code.
Response error_response(const core::MorvaError& error);

// Whether a decoded path is under /api: a plain, case-sensitive prefix test.
bool is_api_path(std::string_view path);

// Whether a path that no route matched is some other spelling of an /api
// path: decoded again until it stops changing, ASCII case ignored, runs of
// "/" taken as one. Such a path needs the token too, so no spelling reaches
// an answer past the guard without it.
bool spells_api_path(std::string_view path);

class TokenGuard {
 public:
  explicit TokenGuard(std::string_view token);
  TokenGuard(const TokenGuard&) = delete;
  TokenGuard& operator=(const TokenGuard&) = delete;
  ~TokenGuard();

  // Whether the first Authorization header, without the blanks around it, is
  // exactly "Bearer " + token. Compared in constant time.
  bool authorized(const Request& request) const;

 private:
  std::string expected_;
};

// The guard's own refusal: 401 E_UNAUTHORIZED, without the headers below.
Response unauthorized();

// Cache-Control, X-Content-Type-Options and Referrer-Policy on every answer;
// outside /api also a Content-Security-Policy (UI_CSP unless the answer has
// one) and X-Frame-Options.
void add_security_headers(Response& response, bool under_api);

// The answer to a failure nothing else turned into one: a fresh correlation
// id (12 lower-case hex digits), one ERROR record "unexpected error" on
// `log` with that id and the code, and 500 E_INTERNAL carrying the id. The
// failure itself is never looked at.
Response unexpected(logging_setup::Logger& log);

// The deepest nesting of arrays and objects a JSON body may have. Copying,
// comparing and writing a JSON value recurse once per level, so a body
// nested deeper than this is refused before it is parsed.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Whether JSON text nests arrays and objects at most `limit` deep; a scan of
// the bytes that never recurses, whatever the text holds.
bool json_depth_within(std::string_view text, std::size_t limit);

// Whether a path, name or folder text from a client holds a control
// character (U+0000 to U+001F, U+007F). Such a text is refused, never used:
// the system's calls end a path at a NUL, so it would name another file.
bool has_control_char(std::string_view text);

// The one reader of JSON text from a client: strict UTF-8 without a
// byte-order mark, at most MAX_JSON_DEPTH deep, numbers within range.
// Anything else is MorvaError(code, "not_json"), or "too_deep" past the
// depth; nothing of the text is kept in the error.
Json parse_json(std::string_view text, core::ErrorCode code);

// Reads a JSON body of at most `limit` bytes and parses it with parse_json:
// longer is MorvaError(code, reason "too_large"). An empty body is
// "not_json" unless `empty` is given, which then stands for it. Any kind of
// value is returned.
Json json_body(const Request& request, core::ErrorCode code, std::size_t limit = MAX_BODY,
               std::optional<Json> empty = std::nullopt);

// json_body for routes that take an object: any other value is
// MorvaError(code, "not_object").
Json json_object_body(const Request& request, core::ErrorCode code, std::size_t limit = MAX_BODY,
                      bool empty_is_object = false);

}  // namespace morva::api
