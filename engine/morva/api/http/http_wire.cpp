/*
 * Turns the bytes of a connection into a checked request head and a decoded body, and writes the
 * head of the answer. parse_head finds the end of the head under the limits, splits it into fields
 * and has read_framing judge the framing, which decides the state a BodyDecoder starts in. The
 * decoder keeps its place between calls of feed, so a body may be cut at any byte; parse_head
 * keeps nothing and starts again from the first byte on each call.
 */
#include "morva/api/http/http_wire.hpp"

#include <algorithm>

namespace morva::api {

namespace {

// The longest chunk-size line and the most trailer bytes of a chunked body.
constexpr std::size_t MAX_CHUNK_LINE = 1024;
constexpr std::size_t MAX_TRAILER_BYTES = 8 * 1024;

// The characters HTTP allows in a method or field name. The view leaves out the literal's closing
// zero, so a NUL byte is refused.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Visible characters, blanks and bytes past ASCII; no other control.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // char may be signed: without the cast a byte such as 0xE9 would be negative, compare below
    // 0x20 and be refused as a control.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal length of at most 18 digits (below 2^63).
std::optional<std::uint64_t> decimal(std::string_view text) {
  // The digit limit also keeps the sum below from overflowing 64 bits. A sign or a list such as
  // "5, 5" fails the digit check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Compares whole elements of a comma-separated value, ignoring case and the blanks around them:
// "x-close" does not hold the token "close".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (equals_ignore_case(trim_blanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

HeadParse refused(int status) {
  HeadParse out;
  out.status = HeadParse::Status::REFUSED;
  out.refusal = status;
  return out;
}

// Checks the framing fields and fills the head's view of them; the refusal
// status, or 0.
int read_framing(RequestHead& head, bool http10) {
  // Optional, because a Content-Length of 0 must still count as given when it meets
  // Transfer-Encoding or a second length.
  std::optional<std::uint64_t> length;
  int hosts = 0;
  bool transfer_coding = false;
  for (const auto& [name, value] : head.headers.fields()) {
    if (equals_ignore_case(name, "Content-Length")) {
      const std::optional<std::uint64_t> given = decimal(trim_blanks(value));
      if (!given || (length && *length != *given)) return 400;
      length = given;
    } else if (equals_ignore_case(name, "Transfer-Encoding")) {
      if (transfer_coding) return 400;
      transfer_coding = true;
      if (!equals_ignore_case(trim_blanks(value), "chunked")) return 501;
    } else if (equals_ignore_case(name, "Host")) {
      ++hosts;
    } else if (equals_ignore_case(name, "Connection")) {
      if (has_token(value, "close")) head.keep_alive = false;
      // parse_head has already set the version's default: kept for HTTP/1.1, closed for HTTP/1.0,
      // where only this token turns it on.
      if (http10 && has_token(value, "keep-alive")) head.keep_alive = true;
    } else if (equals_ignore_case(name, "Expect")) {
      if (!equals_ignore_case(trim_blanks(value), "100-continue")) return 417;
      head.expects_continue = true;
    }
  }
  // A head without Host is refused like one with two, for HTTP/1.0 as well.
  if (hosts != 1) return 400;
  if (transfer_coding && length) return 400;
  head.chunked = transfer_coding;
  head.content_length = length.value_or(0);
  return 0;
}

}  // namespace

// Makes two passes: the first only finds the blank line and enforces the limits, the second checks
// the lines and copies what it keeps into the head. After INCOMPLETE, call again with the same
// bytes plus the new ones.
HeadParse parse_head(std::string_view bytes) {
  // Count the lines before looking for the end, so that neither the bytes
  // nor the fields kept can pass their limits.
  std::size_t lines = 0;
  std::size_t end = std::string_view::npos;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) break;
    // The line without its LF and a CR before it: "Host: a" with CRLF at offset 0 has nl = 8 and
    // size 7. The test nl > at keeps the look back inside this line.
    const std::size_t line_size = nl - at - (nl > at && bytes[nl - 1] == '\r' ? 1 : 0);
    if (line_size == 0 && lines > 0) {
      end = nl + 1;
      break;
    }
    // Blank lines before the request line are tolerated (a client's CRLF
    // after a body); they count towards the bytes only.
    if (line_size > 0) ++lines;
    // The request line and 100 fields make 101 lines; one more is refused even though the head has
    // not ended.
    if (lines > MAX_HEAD_FIELDS + 1) return refused(431);
    at = nl + 1;
  }
  if (end == std::string_view::npos) {
    // Without a single line end so far, the request line itself is too long, hence 414; after one,
    // the answer is 431.
    if (bytes.size() > MAX_HEAD_BYTES) return refused(lines <= 1 && at == 0 ? 414 : 431);
    return HeadParse{};
  }
  if (end > MAX_HEAD_BYTES) return refused(431);

  HeadParse out;
  // Includes any blank lines skipped in front, so a caller that cuts the buffer here is left with
  // the first byte of the body.
  out.size = end;
  std::string_view rest = bytes.substr(0, end);
  // Needs a line end in rest, or nl + 1 would wrap to 0 and nothing be consumed. The first pass
  // guarantees it: rest ends with the LF of the blank line.
  auto next_line = [&rest] {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view request_line;
  while ((request_line = next_line()).empty()) {
  }
  const std::size_t first = request_line.find(' ');
  // The version is all that follows the second space, so a surplus space shows up there: "GET /a b
  // HTTP/1.1" gives the version "b HTTP/1.1" and is refused with 400.
  const std::size_t second =
      first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos) return refused(400);
  const std::string_view method = request_line.substr(0, first);
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  const std::string_view version = request_line.substr(second + 1);
  if (!is_token(method) || target.empty()) return refused(400);
  if (target.size() > MAX_TARGET_BYTES) return refused(414);
  if (std::any_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    return refused(400);
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return refused(version.starts_with("HTTP/") ? 505 : 400);
  }
  const bool http10 = version == "HTTP/1.0";
  out.head.method = std::string(method);
  out.head.target = std::string(target);
  out.head.keep_alive = !http10;
  for (std::string_view line; !(line = next_line()).empty();) {
    // A folded line or a blank before the colon would read as another field
    // to another parser.
    if (line.front() == ' ' || line.front() == '\t') return refused(400);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refused(400);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!is_token(name) || !is_field_value(value)) return refused(400);
    out.head.headers.add(std::string(name), std::string(value));
  }
  if (const int status = read_framing(out.head, http10); status != 0) return refused(status);
  out.status = HeadParse::Status::COMPLETE;
  return out;
}

// A body of length 0 starts as DONE, so done() holds before any feed.
BodyDecoder::BodyDecoder(const RequestHead& head)
    : state_(head.chunked ? State::SIZE_LINE
                          : (head.content_length > 0 ? State::LENGTH : State::DONE)),
      left_(head.chunked ? 0 : head.content_length) {}

// Runs the states until the input is used up or the body ends. For a chunk "4", "abcd", then "0"
// and a blank line: SIZE_LINE sets left_ to 4, DATA appends abcd, DATA_END takes the line end,
// size 0 leads to TRAILER and the blank line to DONE. Content decoded before a fault stays in out.
BodyDecoder::Status BodyDecoder::feed(std::string_view bytes, std::string& out, std::size_t& used) {
  used = 0;
  auto take_line = [&](std::size_t limit) -> std::optional<std::string> {
    // The line so far is kept across calls; its end may come later.
    while (used < bytes.size()) {
      const char c = bytes[used++];
      if (c == '\n') {
        std::string line = std::move(line_);
        line_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // Checked before the character is stored, so line_ stays within the limit however many calls
      // the line is spread over.
      if (line_.size() >= limit) {
        state_ = State::BROKEN;
        return std::nullopt;
      }
      line_.push_back(c);
    }
    return std::nullopt;
  };
  while (state_ != State::DONE && state_ != State::BROKEN) {
    switch (state_) {
      case State::LENGTH:
      case State::DATA: {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(bytes.size() - used)));
        out.append(bytes.substr(used, n));
        used += n;
        left_ -= n;
        if (left_ > 0) return Status::MORE;
        state_ = state_ == State::LENGTH ? State::DONE : State::DATA_END;
        break;
      }
      case State::SIZE_LINE: {
        std::optional<std::string> line = take_line(MAX_CHUNK_LINE);
        if (!line) return state_ == State::BROKEN ? Status::BROKEN : Status::MORE;
        // Chunk extensions after ";" carry nothing we use.
        const std::string_view digits =
            trim_blanks(std::string_view(*line).substr(0, line->find(';')));
        // 15 hexadecimal digits give at most 2^60 - 1, so the size cannot overflow.
        if (digits.empty() || digits.size() > 15) {
          state_ = State::BROKEN;
          break;
        }
        std::uint64_t size = 0;
        for (char c : digits) {
          const int value = (c >= '0' && c <= '9')   ? c - '0'
                            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
          if (value < 0) {
            state_ = State::BROKEN;
            break;
          }
          size = size * 16 + static_cast<std::uint64_t>(value);
        }
        // The break above left only the loop over the digits; without this test the state BROKEN
        // would be overwritten below.
        if (state_ == State::BROKEN) break;
        left_ = size;
        state_ = size == 0 ? State::TRAILER : State::DATA;
        break;
      }
      case State::DATA_END: {
        // Only a line end may follow the data. The limit of 2 leaves room for the CR and stops a
        // longer line early.
        std::optional<std::string> line = take_line(2);
        if (!line) return state_ == State::BROKEN ? Status::BROKEN : Status::MORE;
        state_ = line->empty() ? State::SIZE_LINE : State::BROKEN;
        break;
      }
      case State::TRAILER: {
        const std::size_t before = used;
        std::optional<std::string> line = take_line(MAX_CHUNK_LINE);
        // Trailer fields are read and dropped. Their bytes add up across calls, so many short
        // lines reach the limit too.
        trailer_bytes_ += used - before;
        if (trailer_bytes_ > MAX_TRAILER_BYTES) state_ = State::BROKEN;
        if (state_ == State::BROKEN) return Status::BROKEN;
        if (!line) return Status::MORE;
        if (line->empty()) state_ = State::DONE;
        break;
      }
      case State::DONE:
      case State::BROKEN:
        break;
    }
  }
  // Also reached when feed is called after the end: used stays 0 and the same answer is given
  // again.
  return state_ == State::DONE ? Status::DONE : Status::BROKEN;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string response_head(const Response& response, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(reason_phrase(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers.fields()) {
    // The framing fields are ours alone.
    if (equals_ignore_case(name, "Content-Length") || equals_ignore_case(name, "Connection") ||
        equals_ignore_case(name, "Transfer-Encoding") || equals_ignore_case(name, "Content-Type")) {
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  // These answers carry no body in HTTP, so no length is announced for them.
  const bool bodiless = response.status == 204 || response.status == 304 || response.status < 200;
  if (!bodiless) out += "Content-Length: " + std::to_string(response.body_size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// The reason phrase doubles as the body: 400 gives "Bad Request" and a Content-Length of 11. The
// client is told of the close, so the caller must not serve another request on the connection.
std::string refusal_bytes(int status) {
  const std::string body(reason_phrase(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + body +
         "\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace morva::api
