// The HTTP layer's own view of a request and an answer. The server adapter
// (server.hpp) turns what the HTTP library parsed into a Request and sends
// the Response back; everything in between (host check, cross-origin rules,
// token guard, error envelope, routing) sees only these types, so the whole
// pipeline runs, and is fuzzed, without a socket.
//
// The path is decoded here, once, from the raw request target: the router and
// the token guard read the same text, so no spelling of a path can look like
// one thing to the guard and another to the router.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::api {

using Json = nlohmann::ordered_json;

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string value);
  void erase(std::string_view name);
  // The value of the first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equals_ignore_case(std::string_view a, std::string_view b);

// Receives the body chunk by chunk; false stops the delivery.
using BodySink = std::function<bool(std::string_view chunk)>;
// Delivers the whole body to the sink, or returns false when the connection
// failed before its end. Called at most once.
using BodyReader = std::function<bool(const BodySink& sink)>;

struct Request {
  std::string method;  // upper case, as sent
  std::string target;  // the raw request target: path and query, still encoded
  Headers headers;
  BodyReader body;  // empty: no body

  // Filled by parse_target from `target`.
  std::string path;  // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;
  // Filled by the router: the {name} segments of the matched route.
  std::vector<std::pair<std::string, std::string>> params;

  // The value of a path parameter of the matched route ("" when absent).
  std::string_view param(std::string_view name) const;
  // The first value of a query parameter.
  std::optional<std::string_view> query_value(std::string_view name) const;
};

// Reads `request.target` into path and query: the part before "?" is the
// path, "%XX" sequences decoded (a "%" not followed by two hex digits stays as
// it is; "+" stays "+"); the query is split at "&" and "=", with "+" as a
// blank and "%XX" decoded.
void parse_target(Request& request);

// Percent-decoding as parse_target does it for a path (plus_as_space false)
// or a query part (true).
std::string percent_decode(std::string_view text, bool plus_as_space);

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::string content_type;  // empty: no body type (a 204)
  // Ends the connection with this answer, leaving what the request body
  // still holds unread: a refusal that comes before the body must not let a
  // keep-alive client's body be read as its next request.
  bool close_connection = false;

  static Response json(int status, const Json& body);
  static Response text(int status, std::string body, std::string content_type = "text/plain");
  static Response empty(int status);
};

// The body length the request's head announces, when it gives one as plain
// digits (a chunked body announces none).
std::optional<std::uint64_t> announced_length(const Request& request);

// Reads the body whole when it is at most `limit` bytes. A body announced
// longer is not read at all, and one that grows past the limit is read no
// further: the result is nullopt and the server ends the connection with the
// answer, so memory and time stay bounded. A connection that broke mid-body
// gives what arrived (the client no longer waits for an answer).
std::optional<std::string> read_body(const Request& request, std::size_t limit);

}  // namespace morva::api
