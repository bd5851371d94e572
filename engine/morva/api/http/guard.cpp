/*
 * Holds the checks and answers that surround the routes: the token comparison, the path tests, the
 * security headers, the error envelope and the reading of JSON bodies. Failures in a JSON body are
 * raised as engine errors with the caller's code, and error_response turns such an error into an
 * answer whose status comes from status_of. The body readers build on each other: json_object_body
 * calls json_body, which reads within a limit and hands the text to parse_json. Only TokenGuard
 * keeps state, the expected header value.
 */
#include "morva/api/http/guard.hpp"

#include <openssl/crypto.h>

#include "morva/api/reasons.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/io/private_files.hpp"

namespace morva::api {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

int status_of(core::ErrorCode code) {
  switch (code) {
    case core::ErrorCode::FILE_NOT_FOUND:
    case core::ErrorCode::PROFILE_NOT_FOUND:
      return 404;
    case core::ErrorCode::INTERNAL:
      return 500;
    // A new error code lands here and answers 422 until it gets a case of its own.
    default:
      return 422;
  }
}

// Takes the status from the caller for codes that status_of would map differently: UNAUTHORIZED
// would become 422 there, but is sent as 401.
Response error_response(core::ErrorCode code, int status, const core::Params& params) {
  return Response::json(status, Json{{"error", core::MorvaError(code, params).to_dict()}});
}

Response error_response(const core::MorvaError& error) {
  return Response::json(status_of(error.code()), Json{{"error", error.to_dict()}});
}

// Expects a path already decoded by parse_target. Only the first four characters count, so "/apix"
// matches as well.
bool is_api_path(std::string_view path) {
  return path.starts_with("/api");
}

bool spells_api_path(std::string_view path) {
  // Decoding is local (each "%XX" turns into one byte), so the head of the
  // path decides the prefix; bounding it keeps the repeated decoding cheap.
  std::string text(path.substr(0, 256));
  // Ends because each round that changes the text makes it shorter. "/%2561pi" becomes "/%61pi",
  // then "/api", and the next round changes nothing.
  for (;;) {
    std::string decoded = percent_decode(text, false);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    // Drops a slash that follows a kept slash, so "//API/x" folds to "/api/x".
    if (c == '/' && !folded.empty() && folded.back() == '/') continue;
    folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded.starts_with("/api");
}

TokenGuard::TokenGuard(std::string_view token) : expected_("Bearer ") {
  expected_ += token;
}

TokenGuard::~TokenGuard() {
  base::cleanse_capacity(expected_);
}

bool TokenGuard::authorized(const Request& request) const {
  // A missing header becomes "", which is shorter than "Bearer " and so fails the length test.
  const std::string_view given = trim_blanks(request.headers.get("Authorization").value_or(""));
  // The expected length is public (the token's form is fixed); only the
  // content must not leak through timing.
  if (given.size() != expected_.size()) return false;
  // CRYPTO_memcmp reads the given number of bytes from both sides, so the sizes must already be
  // equal.
  return CRYPTO_memcmp(given.data(), expected_.data(), expected_.size()) == 0;
}

Response unauthorized() {
  return error_response(core::ErrorCode::UNAUTHORIZED, 401);
}

void add_security_headers(Response& response, bool under_api) {
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.headers.set("Referrer-Policy", "no-referrer");
  if (!under_api) {
    // A policy the answer already carries is kept, whereas the other headers here replace earlier
    // values.
    if (!response.headers.has("Content-Security-Policy")) {
      response.headers.set("Content-Security-Policy", std::string(UI_CSP));
    }
    response.headers.set("X-Frame-Options", "DENY");
  }
}

Response unexpected(logging_setup::Logger& log) {
  std::string id;
  try {
    // Six random bytes give twelve hex digits. The same id goes into the log record and the
    // answer, so a user's report can be matched to its record.
    id = core::io::random_hex(6);
  } catch (...) {
    // Without a random source the answer still goes out, with a fixed id.
    id = "000000000000";
  }
  try {
    log.error("unexpected error",
              logging_setup::Extra{.correlation_id = id, .error_code = "E_INTERNAL"});
  } catch (...) {
    // A log that cannot be written must not turn the answer into a crash.
  }
  return error_response(core::ErrorCode::INTERNAL, 500, {{"correlation_id", id}});
}

bool has_control_char(std::string_view text) {
  for (const char c : text) {
    // Plain char may be signed; without the cast, the bytes of non-ASCII UTF-8 would be negative
    // and count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Brackets inside strings do not count, so the scan tracks quotes and escapes. With limit 2,
// "[[1]]" passes and "[[[" fails at its third bracket.
bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json parse_json(std::string_view text, core::ErrorCode code) {
  // The JSON reader would skip a byte-order mark; a body with one is refused.
  if (text.starts_with("\xEF\xBB\xBF") || !base::is_valid_utf8(text)) {
    core::raise_error(code, reasons::NOT_JSON);
  }
  if (!json_depth_within(text, MAX_JSON_DEPTH)) core::raise_error(code, reasons::TOO_DEEP);
  // With exceptions turned off, a syntax error comes back as a discarded value, so the parser's
  // message, which can quote the input, is never created as an exception.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) core::raise_error(code, reasons::NOT_JSON);
  return value;
}

Json json_body(const Request& request, core::ErrorCode code, std::size_t limit,
               std::optional<Json> empty) {
  std::optional<std::string> body = read_body(request, limit);
  if (!body) core::raise_error(code, reasons::TOO_LARGE);
  // The body may hold secrets (a password); its bytes go once parsed.
  base::ScopedCleanse<std::string> wipe(*body);
  // Only a body of zero bytes takes the substitute; one made of blanks goes to the parser and is
  // refused.
  if (body->empty() && empty) return std::move(*empty);
  return parse_json(*body, code);
}

Json json_object_body(const Request& request, core::ErrorCode code, std::size_t limit,
                      bool empty_is_object) {
  // Without empty_is_object an empty body fails inside json_body as NOT_JSON, before the object
  // test below.
  Json value =
      json_body(request, code, limit,
                empty_is_object ? std::optional<Json>(Json::object()) : std::optional<Json>());
  if (!value.is_object()) core::raise_error(code, reasons::NOT_OBJECT);
  return value;
}

}  // namespace morva::api
