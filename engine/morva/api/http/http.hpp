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
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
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

// A file an answer sends from disk: opened once, read by the server in
// bounded pieces, so a download of any size costs the engine a fixed
// buffer. The descriptor keeps the file's content readable for the whole
// answer, even when the file is removed or replaced meanwhile (outputs are
// put in place by a rename, never rewritten where they are).
class FileBody {
  struct Opened {};  // only open() and adopt() make one

 public:
  // The regular file at `path`; MorvaError(FILE_NOT_FOUND) when it is not
  // one or cannot be opened.
  static std::shared_ptr<const FileBody> open(const std::filesystem::path& path);
  // An open descriptor of a regular file, owned from now on.
  static std::shared_ptr<const FileBody> adopt(int fd);
  // `bytes` made into a file without a name (owner-only, in `folder`), so
  // that an answer built in memory is sent like any other file and its
  // memory goes at once; nothing of it stays on disk once the answer is
  // sent. MorvaError(WRITE_FAILED, "body_file") when it cannot be written.
  static std::shared_ptr<const FileBody> of_bytes(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& folder);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Up to `n` bytes from `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const;

  FileBody(Opened, int fd, std::uint64_t size) : fd_(fd), size_(size) {}

 private:
  int fd_;
  std::uint64_t size_;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's content, not `body`.
  std::shared_ptr<const FileBody> file;
  std::string content_type;  // empty: no body type (a 204)
  // Ends the connection with this answer, leaving what the request body
  // still holds unread: a refusal that comes before the body must not let a
  // keep-alive client's body be read as its next request.
  bool close_connection = false;

  static Response json(int status, const Json& body);
  static Response text(int status, std::string body, std::string content_type = "text/plain");
  static Response empty(int status);
  static Response of_file(int status, std::shared_ptr<const FileBody> file,
                          std::string content_type);

  // The length of the body: the file's or `body`'s.
  std::uint64_t body_size() const { return file ? file->size() : body.size(); }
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
