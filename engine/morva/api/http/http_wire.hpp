// HTTP/1.1 as bytes on the wire: the request head read and checked whole
// before anything else happens, the body's two framings decoded piece by
// piece, and an answer's head written. Nothing here touches a socket, so the
// server (server.hpp) and the fuzz target feed the same code.
//
// Limits come first: a head is refused once it is longer or has more fields
// than allowed, before it is parsed, so a connection never holds more than
// MAX_HEAD_BYTES of it. The framing is refused when two readers could see
// two different bodies: Content-Length values that disagree, a
// Content-Length beside Transfer-Encoding, a coding other than chunked, or
// two Host fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/api/http/http.hpp"

namespace morva::api {

// The longest request head (request line, fields, the blank line), and the
// most fields it may have.
inline constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_HEAD_FIELDS = 100;
// The longest request target.
inline constexpr std::size_t MAX_TARGET_BYTES = 8 * 1024;

// A request head read from the wire.
struct RequestHead {
  std::string method;
  std::string target;
  Headers headers;
  // The body's framing: a length (0 when the head announces none) or chunks.
  std::uint64_t content_length = 0;
  bool chunked = false;
  // Whether the client asked to keep the connection after the answer.
  bool keep_alive = true;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue = false;
};

// What the bytes received so far hold.
struct HeadParse {
  enum class Status { INCOMPLETE, COMPLETE, REFUSED };
  Status status = Status::INCOMPLETE;
  RequestHead head;
  // The bytes of the head, the blank line included (COMPLETE only).
  std::size_t size = 0;
  // The status of the refusal (REFUSED only): 400, 414, 431, 501 or 505.
  int refusal = 0;
};

// Reads the head at the start of `bytes`, which may hold more (the body,
// the next request). Lines end with CRLF or a bare LF. Incomplete while no
// blank line has arrived and the limits hold.
HeadParse parse_head(std::string_view bytes);

// Decodes a request body, fed as it arrives, into its content.
class BodyDecoder {
 public:
  enum class Status { MORE, DONE, BROKEN };
  explicit BodyDecoder(const RequestHead& head);

  // Takes what it can of `bytes`: the content found goes to `out`, the
  // number of bytes used is returned in `used`. DONE once the body ended
  // (the rest of `bytes`, unused, is the next request's); BROKEN when the
  // framing is not valid chunked coding.
  Status feed(std::string_view bytes, std::string& out, std::size_t& used);
  bool done() const { return state_ == State::DONE; }

 private:
  enum class State { LENGTH, SIZE_LINE, DATA, DATA_END, TRAILER, DONE, BROKEN };
  State state_;
  std::uint64_t left_ = 0;
  std::string line_;
  std::size_t trailer_bytes_ = 0;
};

// The reason phrase of a status ("Unknown" for one not listed).
std::string_view reason_phrase(int status);

// The head of an answer: status line, the response's own fields, the
// content type and length, and the connection's fate.
std::string response_head(const Response& response, bool keep_alive);

// The whole answer to a head refused before any application saw it.
std::string refusal_bytes(int status);

}  // namespace morva::api
